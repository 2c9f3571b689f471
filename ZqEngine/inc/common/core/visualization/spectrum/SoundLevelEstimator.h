#pragma once

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/memory/ZqPowerOf2.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <complex>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

class ArrayConfiguration;
class ArrayGroup;
class StreamGroupSource;
class ZqDataBlock;
class ZqDataTransformer;
namespace ZqFft {
class ZqRealFourierTransform;
}

// The overall omnidirectional sound level of a source: every 35 ms of the first array's audio,
// the Hann-windowed power spectra of up to 20 healthy microphones (chosen the same way every time
// for a configuration) are averaged, bins below 100 Hz dropped, the frequency weighting applied,
// and the level reported in dB re 20 uPa (10 log10(power) + 120) or, for weighting 4, in pascal.
// Silence reports -1000.
//
// Blocking estimators (post-processing, export) subscribe directly and compute on the thread that
// publishes the blocks; live ones subscribe lossy and compute on the transformer's thread
// "dB_SPL DT". The value-update signal fires on the computing thread (or the caller's for
// SetCustomSoundLevel). In the sum mode (3) the stream yields no values.
//
// Locks: the configuration lock before the transformer lock. A window that finds the
// configuration lock busy is dropped and the previous level is reported again.
class SoundLevelEstimator : public BlockInputStream::StreamBlockConsumer {
 public:
  explicit SoundLevelEstimator(bool blocking);
  ~SoundLevelEstimator() override;

  // Store the setting and refresh what depends on it. Once a sample rate is known, they throw
  // std::invalid_argument "SoundWeighting type is invalid. Missing init?" or "SoundPowerAverage
  // type is invalid. Missing init?" while the other setting is unset, and the transformer's
  // errors. An unknown mode logs "<signature>: invalid sound power average: <mode>" and stops the
  // values until a valid mode is set.
  void SetSoundWeighting(const ZqWeightings::SoundWeighting& weighting);
  void SetSoundPowerAveraging(const ZqWeightings::SoundPowerAverage& mode);
  ZqScopedConnection ConnectValueUpdateSignal(std::function<void(float)> slot);

  // Subscribes to the "ArrayAudio" stream of the source's first array (nothing without arrays).
  // Throws as the setters. Call TeardownSoundLevel before setting up again.
  void SetupSoundLevel(std::shared_ptr<const StreamGroupSource> source, std::shared_ptr<const ArrayGroup> arrayGroup);
  // Unsubscribes and drops the transformer; the settings stay for a new set-up.
  void TeardownSoundLevel();

  // The last unadjusted level converted with the current weighting; any thread.
  float GetSoundLevel() const;
  // The last weighted mean-square power relative to full scale; any thread.
  float GetSoundLevelUnadjusted() const { return mUnadjustedLevel.load(); }
  // Stores power as the unadjusted level and emits its converted level on the calling thread.
  void SetCustomSoundLevel(float power);
  // The channels whose spectra are averaged (chosen with the first window).
  std::set<int> GetSelectedElements() const;

  void DataReady(std::shared_ptr<StreamDataBlock> block) override;

  static constexpr float kSilence = -1000.0f;

 private:
  void InitiateSampleRate(double sampleRateHz);
  void UpdatePlotmodeAndSoundWeightingVector();
  void SelectElementsToAverage();
  void BufferReady(std::shared_ptr<ZqDataBlock> window, ZqTimestamp);
  float Convert(float power) const;

  const bool mBlocking;
  std::shared_ptr<ZqFft::ZqRealFourierTransform> mFft;
  std::unordered_map<int, uint64_t> mWindowLengths;
  std::unordered_map<int, ZqPowerOf2> mFftLengths;
  double mSampleRate = 0.0;
  std::atomic<double> mFullScaleLevel{120.0};
  mutable std::recursive_mutex mConfigurationMutex;
  std::atomic<int32_t> mSoundWeighting{-1};
  std::vector<float> mWeightingVector;
  std::unordered_map<int, std::unordered_map<int, std::vector<float>>> mWeightingVectors;
  std::vector<double> mWindow;
  double mSquaredWindowMean = 0.0;
  double mCorrectionFactor = 1.0;
  std::vector<float> mSpectrumBuffer;
  std::vector<float> mAveragedSpectrum;
  std::vector<float> mFrame;
  std::vector<std::complex<float>> mTransformScratch;
  std::atomic<float> mUnadjustedLevel{0.0f};
  std::shared_ptr<const ArrayConfiguration> mArrayConfiguration;
  std::shared_ptr<const ArrayGroup> mArrayGroup;
  ZqPowerOf2 mFftLength{0};
  uint64_t mWindowLength = 0;
  uint64_t mOverlap = 0;
  std::atomic<int32_t> mMode{-1};
  std::set<int> mSelectedElements;
  std::mutex mTransformerMutex;
  bool mElementsNeedSelecting = true;
  ZqSignal<void(float)> mValueUpdateSignal;
  std::shared_ptr<ZqDataTransformer> mTransformer;
  ZqScopedConnection mBufferReadyConnection;
  std::map<StreamIdentifier, int64_t> mChannelsPerStream;
  std::list<std::shared_ptr<BlockInputStream>> mSubscribedStreams;
};
