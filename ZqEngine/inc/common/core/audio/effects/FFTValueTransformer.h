#pragma once

#include <core/audio/effects/FFTCalculatorEffect.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

// Turns the spectra of an FFTCalculatorEffect into value sets: A-weighted, C-weighted and
// unweighted power spectra with their overall levels in dB (10 log10(power) + 120), and the
// spectrum as sound pressure with the overall pressure in pascal (sqrt(power) * 10^(26/20)).
//
// Threads: AddFFTData runs on the effect's queue and emits FFTValueSetUpdated there;
// SetPrecalculatedValueSet emits on its caller's thread. The lock guards only the current set
// and is never held while emitting.
class FFTValueTransformer {
 public:
  // One frame's spectrum; immutable and shared between threads. Each kind of data is computed
  // once, on the first GetData of that kind, in the caller's thread; concurrent callers wait
  // for that result (or its exception).
  class FFTValueSet {
   public:
    struct Data {
      std::vector<float> values;         // one per spectrum bin
      double frequencyResolutionHz = 0;  // bin spacing
      double sampleRateHz = 0;
      ZqTimestamp timestamp;
      double level = 0;  // dB for the power kinds, Pa for PaData
    };
    struct AWeightedData : Data {};
    struct CWeightedData : Data {};
    struct NoWeightedData : Data {};
    struct PaData : Data {};

    // Copies the arguments; computes nothing. Throws std::invalid_argument "Spectrum was empty".
    FFTValueSet(const std::vector<float>& spectrum, double sampleRateHz, std::function<double(double)> valueCorrection,
                const ZqTimestamp& timestamp);
    FFTValueSet(const FFTValueSet&) = delete;
    FFTValueSet& operator=(const FFTValueSet&) = delete;

    // sampleRate / (2 (n - 1)) for n spectrum values. Throws std::runtime_error "Sample rate is
    // not set" for a rate of 0 or below, std::invalid_argument unless n - 1 is a power of two.
    double GetFrequencyResolution() const;

    // The kind T of this set; rethrows the kind's stored exception (the resolution's errors,
    // std::bad_function_call for an empty correction).
    template <typename T>
    T GetData() const {
      std::shared_future<T> result = std::get<std::shared_future<T>>(mResults);
      return result.get();
    }

    const std::vector<float>& GetSpectrum() const { return mSpectrum; }
    double GetSampleRate() const { return mSampleRateHz; }
    const ZqTimestamp& GetTimestamp() const { return mTimestamp; }

   private:
    template <typename T>
    T Compute(int kind) const;

    std::vector<float> mSpectrum;
    double mSampleRateHz;
    std::function<double(double)> mValueCorrection;
    ZqTimestamp mTimestamp;
    std::tuple<std::shared_future<AWeightedData>, std::shared_future<CWeightedData>, std::shared_future<NoWeightedData>,
               std::shared_future<PaData>>
        mResults;
  };

  FFTValueTransformer() = default;

  // The slot for the effect's mOutputDataSignal; drops the data while paused. Lets the set's
  // std::invalid_argument for an empty spectrum propagate, keeping the current set.
  void AddFFTData(const FFTCalculatorEffect::OutputData& data);
  // Makes set the current set and emits it, also while paused.
  void SetPrecalculatedValueSet(std::shared_ptr<FFTValueSet> set);
  ZqConnection ConnectToFFTValueSetUpdated(const ZqSlot<void(std::shared_ptr<FFTValueSet>)>& slot);
  // Empty before the first set and after ClearCurrentData.
  std::shared_ptr<FFTValueSet> GetCurrentValueSet() const;
  // Forgets the current set; emits nothing.
  void ClearCurrentData();
  void SetPaused(bool paused) { mPaused = paused; }
  double GetSampleRate() const { return mSampleRate.load(); }

 private:
  std::atomic<double> mSampleRate{0.0};
  mutable std::mutex mMutex;
  std::atomic<bool> mPaused{false};
  std::shared_ptr<FFTValueSet> mCurrentValueSet;
  ZqSignal<void(std::shared_ptr<FFTValueSet>)> mFFTValueSetUpdated;
};
