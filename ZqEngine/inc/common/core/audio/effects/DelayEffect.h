#pragma once

#include <core/audio/effects/AudioEffect.h>
#include <core/audio/effects/RingBuffer.h>

#include <atomic>
#include <memory>
#include <vector>

// Delays a stream of 256-sample blocks by a fixed number of samples through a ring buffer.
// Each processed block comes out as a new block of the delayed samples, its timestamp moved
// back by the delay and its stream event 1 (continuing). The first block after construction,
// and after every switch-off through SetEnabled, starts from a buffer holding the delay's worth
// of silence. While disabled, blocks pass on unchanged. SetEnabled may be called from any
// thread; blocks are processed on one thread at a time.
class DelayEffect : public AudioEffect {
 public:
  static constexpr const char* kDelayDescription = "Delay effect";
  static constexpr size_t kBlockSamples = 256;

  DelayEffect(double sampleRateHz, unsigned delaySamples);

  // Throws ZqException (InvalidInput) "Blocksize is not the expected rate" for a block of any other
  // length than 256 samples while enabled; the buffer is then unchanged. A disabled effect
  // returns blocks of any length, and null blocks, as they are.
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // Switching off also makes the next processed block start from silence again.
  void SetEnabled(bool enabled) override;
  // One valid delay "Delay effect" of the delay's samples while enabled, none otherwise.
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays() override;
  // Same rate and delay, enabled, starting from silence.
  std::shared_ptr<AudioEffect> Clone() const override;

  unsigned GetDelaySamples() const { return mDelaySamples; }
  // A new buffer of delay + 256 samples holding exactly the delay's worth of zeros.
  void ResetBuffer();

 private:
  ZqProcessingNode::ProcessingDelay Delay() const;

  double mSampleRateHz;
  unsigned mDelaySamples;
  std::atomic<bool> mResetPending{true};
  NoiseSuppression::RingBuffer mBuffer;
};
