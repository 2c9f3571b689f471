#include <core/audio/speech/ClassifierEffect.h>

#include <core/classifier/ZqClassifier.h>
#include <core/graph/node/ProcessingBlock.h>

#include <zqf/memory/ZqDataBlock.h>

#include <stdexcept>
#include <utility>

ClassifierEffect::ClassifierEffect(std::unique_ptr<ZqClassifier> classifier)
    : AudioEffect(true), mClassifier(std::move(classifier)) {
  if (!mClassifier) {
    throw std::invalid_argument(
        "ClassifierEffect::ClassifierEffect(std::unique_ptr<ZqClassifier>): classifier must not be null");
  }
}

ClassifierEffect::~ClassifierEffect() = default;

std::shared_ptr<ProcessingBlock> ClassifierEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!block) {
    return block;
  }
  const std::shared_ptr<const ZqDataBlock> data = std::as_const(*block).GetData();
  if (!data) {
    return block;
  }
  const auto* samples = static_cast<const float*>(data->Data());
  mClassifier->Classify(block->GetTimestamp(), std::span<const float>(samples, data->Size() / sizeof(float)));
  return block;
}

void ClassifierEffect::CalculateOutputSpectrum(float*, float*, int) {}

std::shared_ptr<AudioEffect> ClassifierEffect::Clone() const { throw std::runtime_error(kCloneError); }

ClassificationAudioFeatureCalculator ClassifierEffect::MakeFeatureCalculator(std::string featureName,
                                                                             std::unique_ptr<ZqClassifier> classifier,
                                                                             std::vector<std::string> classLabels) {
  auto effect = std::make_shared<ClassifierEffect>(std::move(classifier));
  ZqClassifier* held = &effect->GetClassifier();
  return ClassificationAudioFeatureCalculator(std::move(featureName), std::move(effect), held, std::move(classLabels));
}
