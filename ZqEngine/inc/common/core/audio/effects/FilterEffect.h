#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <memory>
#include <mutex>

class ZqFilter;

// Runs a filter over the float samples of each block, in place, keeping the filter's history
// from block to block. While disabled it passes blocks on.
class FilterEffect : public AudioEffect {
 public:
  // Throws std::invalid_argument for an empty filter.
  explicit FilterEffect(std::shared_ptr<ZqFilter> filter);

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // A filter effect over a clean copy of the filter.
  std::shared_ptr<AudioEffect> Clone() const override;

  std::shared_ptr<const ZqFilter> GetFilter() const { return mFilter; }

 private:
  std::mutex mMutex;  // one block at a time through the filter's history
  std::shared_ptr<ZqFilter> mFilter;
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
