#pragma once

#include <shell/listening/ZQLPlotCurve.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class AudioEndpoint;
class ParametricEqualizerConfig;
class QImage;
class QLabel;
class RawRgbImage;
class ZQLSpectrumPlotView;

// Turns the engine's FFT value sets into a curve on its spectrum plot view: the newest set of a
// burst is drawn once on the main thread in the chosen weighting, rendering and band-click mode;
// it shows the frequency resolution, mirrors the tracked equaliser's band-pass as the view's
// selection, exports the shown spectrum and its picture and dims the view during a
// post-processing pass. Made with std::make_shared; value sets and progress come on any thread,
// the rest is main-thread work.
class ZQLSpectrumPlotController : public std::enable_shared_from_this<ZQLSpectrumPlotController> {
 public:
  using ValueSet = FFTValueTransformer::FFTValueSet;

  ZQLSpectrumPlotController() = default;
  virtual ~ZQLSpectrumPlotController();
  ZQLSpectrumPlotController(const ZQLSpectrumPlotController&) = delete;
  ZQLSpectrumPlotController& operator=(const ZQLSpectrumPlotController&) = delete;

  // The outlets; the view's box follows the weighting from the next change on.
  QPointer<ZQLSpectrumPlotView> plotView;
  QPointer<QLabel> plotResolutionLabel;

  // Any thread: keeps the set as the latest and has the main thread draw it; an empty set
  // clears the view.
  virtual void frequencyPlotDataUpdated(std::shared_ptr<const ValueSet> set);
  // Empties the view (the value sets are kept).
  void reset();
  // Drops every value set (also one arriving meanwhile) and empties the view: nothing of the
  // session is drawn afterwards. Main thread.
  void clearSession();

  // ZQLSpectrumRenderingMode, ZQLSpectrumFrequencyMode; the shown set is drawn again.
  void setRenderingMode(uint64_t mode);
  void setFrequencyMode(uint64_t mode);
  // ZQLSpectrumWeighting: to Pascal installs a pascal box, from Pascal a fresh dB box; the shown
  // set is drawn again.
  virtual void setWeightingMode(uint64_t mode);
  uint64_t weightingMode() const { return mWeigthingMode; }
  uint64_t renderingMode() const { return mCurveRenderingMode; }
  uint64_t frequencyMode() const { return mCurveFrequencyMode; }

  // Follows the configuration's band-pass (its change signal) as the view's selection.
  virtual void setEqConfigToTrack(std::shared_ptr<ParametricEqualizerConfig> config, AudioEndpoint* endpoint);
  std::shared_ptr<ParametricEqualizerConfig> eqConfig() const { return mEqConfig; }
  virtual void eqConfigChanged(std::shared_ptr<const ParametricEqualizerConfig> config);

  // The spectrum as shown: per bin from 0 Hz (frequency, dB or -1000 for no power, or Pa) in the
  // line modes, per band from 20 Hz to 20 kHz (centre, band value) in the band modes. Main thread.
  std::vector<std::pair<float, float>> getCurrentPlotData() const;
  // The picture of the plot view; none without a view.
  std::shared_ptr<RawRgbImage> getFFTSnapshot() const;

  // Any thread: dimmed with "%s (%.1f %%)" while the fraction is below 1.
  void progressUpdatedOnCalculatingPostProcessingFFT(double fraction, const std::string& message);
  std::pair<double, std::string> postProcessingProgress() const;
  std::string progressText() const;

  void setDisableEvents(bool disable);
  bool disableEvents() const { return mDisableEvents; }
  // The set drawn now.
  std::shared_ptr<const ValueSet> activeValueSet() const;

 protected:
  // Main thread: takes the latest set (none: nothing to do) and makes it the active set.
  std::shared_ptr<const ValueSet> TakeLatest(uint64_t generation);
  // Posts the main-thread update of the latest set.
  void PostUpdate(uint64_t generation);
  virtual void UpdateOnMainThread(uint64_t generation);
  void Redeliver();

  std::shared_ptr<ParametricEqualizerConfig> mEqConfig;
  AudioEndpoint* mAudioEndpoint = nullptr;
  std::atomic<uint64_t> mWeigthingMode{AWeighting};
  std::atomic<uint64_t> mCurveRenderingMode{ThirdOctaveBands};
  std::atomic<uint64_t> mCurveFrequencyMode{BandEdges};
  mutable std::mutex mLatestValueMutex;
  std::shared_ptr<const ValueSet> mLatestValueSet;
  uint64_t mGeneration = 0;
  mutable std::mutex mActiveValueMutex;
  std::shared_ptr<const ValueSet> mActiveValueSet;
  ZqScopedConnection mEqChangedConnection;
  float mLastFrequencyRes = 0.0f;
  bool mDisableEvents = false;
  mutable std::mutex mProgressMutex;
  double mProgress = 1.0;
  std::string mProgressMessage;
};

// The measurement spectrum: a click on a band or a peak sets the tracked equaliser's high-pass
// and low-pass cutoffs to the clicked range.
class ZQLMeasuremntSpectrumPlotController : public ZQLSpectrumPlotController {
 public:
  // Installs the view's frequency-clicked callback.
  void awakeFromNib();
};
