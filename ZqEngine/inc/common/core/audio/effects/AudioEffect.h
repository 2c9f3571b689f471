#pragma once

#include <core/graph/node/ZqProcessingNode.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

class ProcessingBlock;

// One stage of an audio effect chain: takes a float block, returns the processed block (the
// same block when it works in place). The enabled flag may be switched from any thread; what an
// effect does while disabled is its own choice (most pass the block on unchanged).
class AudioEffect {
 public:
  explicit AudioEffect(bool enabled) : mEnabled(enabled) {}
  virtual ~AudioEffect() = default;

  // Samples out for n samples in, and the reverse; both n for an effect that keeps the length.
  virtual int CalculateOutputSampleCount(int n) { return n; }
  virtual int CalculateInputSampleCount(int n) { return n; }
  virtual std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) = 0;
  // Multiplies each of the count values in place by the effect's linear magnitude response at
  // the matching frequency, given as a fraction of the sample rate (0.5 is the Nyquist
  // frequency); the default response is flat.
  virtual void CalculateOutputSpectrum(float* frequencies, float* values, int count);
  // The effect's settings as a key-value list, "enabled" first; the default holds only that.
  virtual ZqKeyValueList AsList() const;
  // Applies the pairs in list order: "enabled" sets the flag itself, every other key goes to
  // SetValueForKey. The first key that fails ends it, the keys before it applied.
  virtual void UpdateWithList(ZqKeyValueList list);
  // One setting by key. Throws std::invalid_argument for a key the effect does not have.
  virtual void SetValueForKey(std::string key, ZqValue value);
  virtual ZqValue GetValueForKey(std::string key) const;
  virtual void SetEnabled(bool enabled) { mEnabled = enabled; }
  virtual std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays() { return {}; }
  virtual std::shared_ptr<AudioEffect> Clone() const = 0;

  bool IsEnabled() const { return mEnabled; }

 protected:
  AudioEffect(const AudioEffect& other) : mEnabled(other.mEnabled.load()) {}
  // The block's data as 32-bit floats (Size() / 4 of them); empty for a block without data.
  static std::span<float> FloatSamples(ProcessingBlock& block);

 private:
  std::atomic<bool> mEnabled;
};
