#include <core/classifier/ClassificationAudioFeatureCalculator.h>

#include <stdexcept>
#include <string>
#include <utility>

ClassificationAudioFeatureCalculator::ClassificationAudioFeatureCalculator(std::string featureName,
                                                                           std::shared_ptr<AudioEffect> effect,
                                                                           ZqClassifier* classifier,
                                                                           std::vector<std::string> classLabels)
    : mFeatureName(std::move(featureName)),
      mEffect(std::move(effect)),
      mClassifier(classifier),
      mClassLabels(std::move(classLabels)) {
  if (!mEffect) {
    throw std::invalid_argument(std::string("ClassificationAudioFeatureCalculator::"
                                            "ClassificationAudioFeatureCalculator(std::shared_ptr<AudioEffect>)") +
                                ": effect must not be null");
  }
}

ClassificationAudioFeatureCalculator::ClassificationAudioFeatureCalculator(std::shared_ptr<AudioEffect> effect)
    : ClassificationAudioFeatureCalculator("", std::move(effect), nullptr, {}) {}

ZqConnection ClassificationAudioFeatureCalculator::ConnectToClassificationAvailableSignal(
    const ZqSlot<void(const ZqClassifier::Classification&)>& slot) const {
  if (mClassifier == nullptr) {
    return ZqConnection();
  }
  return mClassifier->GetResultSignal().connect(slot);
}
