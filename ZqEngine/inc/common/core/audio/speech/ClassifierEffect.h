#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <memory>

class ZqClassifier;

// An effect that hands the samples of each block to its classifier and passes the block on
// unchanged. Owns the classifier.
class ClassifierEffect : public AudioEffect {
 public:
  static constexpr const char* kCloneError = "Not implemented clone for classifier";

  // The classifier must not be null.
  explicit ClassifierEffect(std::unique_ptr<ZqClassifier> classifier);
  ~ClassifierEffect() override;

  // Calls Classify with the block's timestamp and its data seen as 32-bit floats; a null block
  // or one without data is passed on without classifying. Returns the given block.
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  void CalculateOutputSpectrum(float* magnitude, float* phase, int count) override;
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays() override { return {}; }
  // Throws std::runtime_error kCloneError.
  std::shared_ptr<AudioEffect> Clone() const override;

  ZqClassifier& GetClassifier() { return *mClassifier; }

 private:
  std::unique_ptr<ZqClassifier> mClassifier;
};
