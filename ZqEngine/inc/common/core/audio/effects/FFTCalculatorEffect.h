#pragma once

#include <core/audio/effects/AudioEffect.h>
#include <core/features/SampleDataProcessor.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class ZqSharedThreadPool;
namespace ZqFft {
class ZqRealFourierTransform;
}

// An effect that measures the power spectrum of the mono float audio passing through it and
// leaves the audio unchanged. The samples are cut into frames of `interval` that repeat
// `overlapFactor` of the previous frame; each frame is Hann-windowed and its normalised
// single-sided power spectral density is published through mOutputDataSignal.
//
// Threads: ProcessAudioData only copies samples (on the pulling thread); the spectra are
// computed on the framer's worker "SampleDataProcessorThread"; the signal is emitted on the
// serial work queue "FFTCalculator" of the Internal pool, one frame at a time, in frame order.
// When the worker falls behind, frames are skipped rather than queued.
class FFTCalculatorEffect : public AudioEffect {
 public:
  struct OutputData {
    ZqTimestamp timestamp;        // just after the frame's last sample
    std::vector<float> spectrum;  // L/2 + 1 values for the FFT length L; bin k at k * sampleRate / L
    ZqTimeInterval interval;      // the frame length setting of the effect
    double sampleRate = 0.0;      // Hz
    // Multiplies a sum of spectrum values by the frame's window correction.
    std::function<double(double)> valueCorrection;
  };

  static constexpr const char* kConstructorSignature =
      "FFTCalculatorEffect::FFTCalculatorEffect(ZqTimeInterval, double, "
      "SampleDataProcessorOptions::DataLossHandling)";

  // Throws std::runtime_error kConstructorSignature + ": overlap factor must be in [0.0, 1.0]"
  // for an overlap factor outside [0, 1] or not a number.
  FFTCalculatorEffect(ZqTimeInterval interval, double overlapFactor,
                      SampleDataProcessorOptions::DataLossHandling dataLossHandling);
  // Closes the queue, stops the framer, then waits for the running emission.
  ~FFTCalculatorEffect() override;

  // Derives the frame from the sample rate and the settings and makes a new FFT. Throws the
  // framer's std::invalid_argument for a frame of 0 samples or an overlap of the whole frame,
  // and the FFT's error for an FFT length below 32; the effect then measures nothing.
  void Init();
  // New frame settings. Before the first block they are only stored; afterwards the effect is
  // disabled, re-initialised and enabled again as before (it stays disabled when Init throws).
  void UpdateNumberOfSamplesToCalculate(ZqTimeInterval interval, double overlapFactor);
  // sampleRate * interval, and that product times the overlap factor, truncated.
  int GetNumberOfSamples() const;
  int GetNumberOfSamplesToOverlap() const;
  double GetOverlapFactor() const { return mOverlapFactor.load(); }
  // Only blocks lying wholly inside [start, end] are measured.
  void SetRectangularTimeWindow(ZqTimestamp start, ZqTimestamp end);
  // With true, blocks marked as lost data are left out of the frames (whatever the data-loss
  // handling): their samples are silence put in for what never arrived, and a stopped or
  // starved playback publishes no spectrum of it. False at first; any thread.
  void SetLeavesOutLostData(bool leaveOut) { mLeavesOutLostData = leaveOut; }
  // The power of two nearest to value; the larger one on a tie.
  static unsigned GetNearestPowerOfTwo(unsigned value);

  // Returns once every frame completed so far has been computed (or skipped for a later one)
  // and its emission has returned: what was fed is then published. Not from the signal's
  // slots or the framer's thread.
  void WaitUntilPublished();

  // The framer's callback (worker thread): windows frame in place and publishes its spectrum.
  void DataReady(const std::span<float>& frame, ZqTimeRange range);

  int CalculateOutputSampleCount(int count) override { return count; }
  int CalculateInputSampleCount(int count) override { return count; }
  // Measures the block (an AudioProcessingBlock of mono floats) and returns it unchanged. The
  // first block sets the sample rate; a rate without a sample period throws.
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  void CalculateOutputSpectrum(float*, float*, int) override {}
  // Same interval and overlap, data-loss handling Ignore, enabled, no window, no sample rate.
  std::shared_ptr<AudioEffect> Clone() const override;

  ZqSignal<void(const OutputData&)> mOutputDataSignal;

 private:
  std::atomic<long long> mIntervalNs;
  std::atomic<double> mOverlapFactor;
  std::atomic<double> mSampleRate{0.0};
  std::mutex mMutex;  // the FFT, the window cache, changes of interval and overlap
  std::shared_ptr<ZqFft::ZqRealFourierTransform> mFft;
  std::atomic<bool> mHaveFft{false};  // mFft is set; written under mMutex
  std::atomic<long long> mRectangularWindowStartNs;
  std::atomic<long long> mRectangularWindowEndNs;
  std::atomic<long long> mSamplePeriodNs{0};
  std::atomic<bool> mLeavesOutLostData{false};
  std::vector<double> mWindow;
  double mWindowMeanSquare = 0.0;
  double mCorrectionFactor = 1.0;
  std::atomic<bool> mClosed{false};
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mQueue;
  std::unique_ptr<SampleDataProcessor<float, true>> mProcessor;  // after the queue: it posts to it
};
