#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <memory>
#include <mutex>

class ZqFilter;

// Runs one fixed filter over the float samples of each block, in place, keeping the filter's
// history from block to block; a block of stream event 0 (playback started) clears the history
// first. Every block is filtered, whether the effect is enabled or not. An FIR filter delays
// the audio by order / 2 samples: each block comes back over the same samples with its timestamp
// moved back by that much, at the sample rate the first block brings, and the delay is reported. An IIR filter leaves
// timestamps alone and reports no delay. Blocks come from one processing thread.
class FilterEffect : public AudioEffect {
 public:
  static constexpr const char* kDelayDescription = "FilterEffect FIR";

  // Throws std::invalid_argument for an empty filter.
  explicit FilterEffect(std::shared_ptr<ZqFilter> filter);

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // Multiplies values by the filter's magnitude response at the frequencies (the filter's own
  // units: fractions of the sample rate for an IIR filter).
  void CalculateOutputSpectrum(float* frequencies, float* values, int count) override;
  // The FIR delay; none for an IIR filter.
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays() override;
  // A filter effect over a clean copy of the filter, its sample rate unknown again, enabled.
  std::shared_ptr<AudioEffect> Clone() const override;

  // order / 2 samples at the sample rate of the first block (-1 before it), "FilterEffect FIR".
  ZqProcessingNode::ProcessingDelay GetProcessingDelay() const;
  std::shared_ptr<const ZqFilter> GetFilter() const { return mFilter; }

 private:
  ZqProcessingNode::ProcessingDelay GetProcessingDelayLocked() const;

  mutable std::mutex mMutex;  // one block at a time through the filter's history; the rate
  std::shared_ptr<ZqFilter> mFilter;
  double mSampleRateHz = -1.0;
};

// Raises the sample rate by an integer factor: each sample becomes sample x factor followed by
// factor - 1 zeros (the following low-pass restores the level). A new block results.
class AudioUpsampler : public AudioEffect {
 public:
  // Throws std::invalid_argument for a factor below 1.
  explicit AudioUpsampler(int factor);

  int CalculateOutputSampleCount(int n) override { return n * mFactor; }
  int CalculateInputSampleCount(int n) override { return n / mFactor; }
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  std::shared_ptr<AudioEffect> Clone() const override;
  int GetFactor() const { return mFactor; }

 private:
  const int mFactor;
};

// Lowers the sample rate by an integer factor, keeping every factor-th sample, in phase across
// blocks. A new block results.
class AudioDownsampler : public AudioEffect {
 public:
  // Throws std::invalid_argument for a factor below 1.
  explicit AudioDownsampler(int factor);

  int CalculateOutputSampleCount(int n) override { return n / mFactor; }
  int CalculateInputSampleCount(int n) override { return n * mFactor; }
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  std::shared_ptr<AudioEffect> Clone() const override;
  int GetFactor() const { return mFactor; }

 private:
  const int mFactor;
  std::mutex mMutex;
  long long mPhase = 0;  // input samples to skip before the next kept one
};
