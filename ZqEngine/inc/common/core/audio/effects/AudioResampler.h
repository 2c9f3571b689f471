#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

class ZqDataBlock;
class ZqResampler;

// Converts a mono float stream between any two sample rates with libsamplerate's fastest sinc
// converter, keeping the converter's state from block to block.
//
// The stream keeps the exact rate ratio: after N input samples in all, floor(N x output rate /
// input rate) samples have come out, so each block gives the ceiling or the floor of its own
// n x output rate / input rate. Samples the converter has not produced yet come with the next
// block; zeros stand only in front of the stream, for the converter's delay, never in a running
// stream. Blocks are processed on one thread at a time.
class AudioResampler : public AudioEffect {
 public:
  AudioResampler(double inputSampleRateHz, double outputSampleRateHz);
  ~AudioResampler() override;

  // ceil(n x output rate / input rate): the most one block of n samples can give.
  int CalculateOutputSampleCount(int n) override;
  // floor(n x input rate / output rate).
  int CalculateInputSampleCount(int n) override;
  // A new one-channel float block at the output rate with the input block's timestamp and
  // stream event; a null block is returned as it is.
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // The same for bare float samples; a null block gives a null block.
  std::shared_ptr<ZqDataBlock> ProcessDataBlock(std::shared_ptr<const ZqDataBlock> block);
  // Same rates, a fresh converter, enabled.
  std::shared_ptr<AudioEffect> Clone() const override;

  double GetInputSampleRate() const { return mInputSampleRateHz; }
  double GetOutputSampleRate() const { return mOutputSampleRateHz; }

  // The two rates divided by their greatest common divisor: (160, 147) for 48000 and 44100.
  // Throws ZqException (Unsupported) "Not created for not whole numbers yet" for a rate with a
  // fractional part, and (InvalidInput) for a rate below 1 or above 2^31 - 1.
  static std::pair<int, int> CalculateSmallestFactorBetweenSamplerates(double a, double b);

 private:
  std::vector<float> Resample(const float* samples, size_t count);

  double mInputSampleRateHz;
  double mOutputSampleRateHz;
  std::unique_ptr<ZqResampler> mResampler;
  std::deque<float> mProduced;  // converted samples not handed out yet
  uint64_t mInputTotal = 0;
  uint64_t mOutputTotal = 0;
  bool mStreamStarted = false;  // the converter has produced its first sample
};
