#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class AudioEndpoint;
class ParametricEqualizerConfig;

// The spectrum plot of the listening beam: the rows of the latest value set as plotted, in the
// rendering and weighting modes, the equaliser it tracks and the progress of a post-processing
// pass. The view that draws it is told of each change. Any thread.
class ZQLSpectrumPlotController {
 public:
  // The power per spectrum bin (a fraction of full scale squared) and the bins' spacing in Hz.
  struct BinPowers {
    std::vector<float> powers;
    double resolutionHz = 0.0;
  };
  // The power of a weighting: 0 and 3 unweighted, 1 A, 2 C.
  using PowersOfWeighting = std::function<BinPowers(int weighting)>;

  // A value set of the spectrum (the transformer's FFTValueSet; the transformer's thread): the
  // rows follow it; none clears them.
  template <typename ValueSet>
  void frequencyPlotDataUpdated(std::shared_ptr<ValueSet> set) {
    PowersOfWeighting powers;
    if (set) {
      powers = [set](int weighting) {
        BinPowers bins;
        const auto take = [&bins](const auto& data) {
          bins.powers = data.values;
          bins.resolutionHz = data.frequencyResolutionHz;
        };
        if (weighting == 1) {
          take(set->template GetData<typename ValueSet::AWeightedData>());
        } else if (weighting == 2) {
          take(set->template GetData<typename ValueSet::CWeightedData>());
        } else {
          take(set->template GetData<typename ValueSet::NoWeightedData>());
        }
        return bins;
      };
    }
    setPowers(std::move(powers));
  }
  void setPowers(PowersOfWeighting powers);
  // Narrowband band display.
  void setFrequencyMode(bool narrowband) { mNarrowband = narrowband; }
  // 0 none in dB, 1 A, 2 C, 3 pascal; the rows are made again.
  void setWeightingMode(int mode);
  // 0 narrowband FFT lines, 2 third-octave bands, 3 octave bands; the rows are made again.
  void setRenderingMode(int mode);
  // The rows of bin powers in those modes: per bin (frequency, level) in narrowband, per band
  // from 20 Hz to 20 kHz (nominal centre, level of the power in the band) otherwise; levels in
  // dB (10 log10(power) + 120) or, for pascal, sqrt(power) x 19.95 Pa.
  static std::vector<std::pair<float, float>> plotRows(const BinPowers& bins, int renderingMode, int weightingMode);
  // Called after every change of the rows or the progress, on the changing thread.
  void setChangeHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mMutex);
    mChanged = std::move(handler);
  }
  // The equaliser whose curve the plot shows, and the endpoint whose rate it is drawn at.
  void setEqConfigToTrack(std::shared_ptr<ParametricEqualizerConfig> config, AudioEndpoint* endpoint) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEqConfig = std::move(config);
    mEndpoint = endpoint;
  }
  std::shared_ptr<ParametricEqualizerConfig> eqConfig() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEqConfig;
  }
  // Forgets the value set and the equaliser.
  void reset();
  // The rows of the spectrum as plotted (frequency in Hz, level), copied under the lock.
  std::vector<std::pair<float, float>> getCurrentPlotData() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRows;
  }
  void setCurrentPlotData(std::vector<std::pair<float, float>> rows);
  // The progress of a post-processing pass: dimmed with the text until the fraction reaches 1.
  void progressUpdatedOnCalculatingPostProcessingFFT(double fraction, const std::string& message);
  // The text the dimmed plot shows: "%s (%.1f %%)" below 1, empty at 1 or more.
  std::string progressText() const;
  std::pair<double, std::string> postProcessingProgress() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return {mProgress, mProgressMessage};
  }
  int renderingMode() const { return mRenderingMode; }

  int updates() const { return mUpdates; }
  bool narrowband() const { return mNarrowband; }
  int weightingMode() const { return mWeightingMode; }

 private:
  void Changed();
  void MakeRows();

  mutable std::mutex mMutex;
  PowersOfWeighting mPowers;
  std::function<void()> mChanged;
  std::vector<std::pair<float, float>> mRows;
  double mProgress = 1.0;
  std::string mProgressMessage;
  std::shared_ptr<ParametricEqualizerConfig> mEqConfig;
  AudioEndpoint* mEndpoint = nullptr;
  std::atomic<int> mUpdates{0};
  std::atomic<bool> mNarrowband{false};
  std::atomic<int> mWeightingMode{0};
  std::atomic<int> mRenderingMode{0};
};
