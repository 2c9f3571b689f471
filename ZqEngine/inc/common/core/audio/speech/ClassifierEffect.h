#pragma once

#include <core/audio/effects/AudioEffect.h>
#include <core/classifier/ClassificationAudioFeatureCalculator.h>

#include <memory>
#include <string>
#include <vector>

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

  // The classification feature of the classifier: a new enabled effect that owns it, and the
  // calculator that offers its records under the feature name with the output labels. Throws
  // as the constructor for a null classifier.
  static ClassificationAudioFeatureCalculator MakeFeatureCalculator(std::string featureName,
                                                                    std::unique_ptr<ZqClassifier> classifier,
                                                                    std::vector<std::string> classLabels);

 private:
  std::unique_ptr<ZqClassifier> mClassifier;
};
