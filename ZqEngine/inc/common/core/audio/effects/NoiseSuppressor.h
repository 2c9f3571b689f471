#pragma once

#include <core/audio/model/CoreMLModelRunner.h>
#include <core/audio/model/EncryptedCoreMLModel.h>

#include <zqf/signal/ZqConnection.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace NoiseSuppression {

// The last model output, each new one faded in over the old one's tail: the first output is
// taken as it is; every later one replaces the buffer, its first `overlap` samples fading
// linearly from the previous output's last `overlap` samples (weight i / overlap).
class CrossfadeBuffer {
 public:
  CrossfadeBuffer(size_t length, size_t overlap) : mBuffer(length, 0.0f), mOverlap(overlap) {}
  // Throws std::invalid_argument "Input size must be equal to buffer size".
  void Add(std::span<const float> samples);
  const std::vector<float>& GetBuffer() const { return mBuffer; }
  size_t GetOverlap() const { return mOverlap; }

 private:
  std::vector<float> mBuffer;
  const size_t mOverlap;
  bool mFirst = true;
};

}  // namespace NoiseSuppression

// The model runner of the noise suppression: windows of 45056 samples every 34048 samples, 102
// zeros appended, each model output (16 kHz) converted to 44.1 kHz and cross-faded into the
// buffer. One thread at a time.
class NoiseSuppressor {
 public:
  // Throws the runner's errors.
  NoiseSuppressor(EncryptedCoreMLModel model, double sampleRateHz);

  // Feeds one block of 256 samples; a completed window is processed before it returns.
  void RunInference(ZqTimestamp timestamp, const ZqDataBlock& block) { mRunner.RunInference(timestamp, block); }
  // Set by every new output; the caller clears it when it takes the buffer.
  bool resultReady = false;
  const NoiseSuppression::CrossfadeBuffer& GetCrossfadeBuffer() const { return mCrossfade; }

 private:
  CoreMLModelRunner mRunner;
  NoiseSuppression::CrossfadeBuffer mCrossfade;
  ZqScopedConnection mConnection;
};
