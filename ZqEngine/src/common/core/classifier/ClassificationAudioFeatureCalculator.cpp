#include <core/classifier/ClassificationAudioFeatureCalculator.h>

#include <stdexcept>
#include <string>
#include <utility>

ClassificationAudioFeatureCalculator::ClassificationAudioFeatureCalculator(std::shared_ptr<AudioEffect> effect)
    : mEffect(std::move(effect)) {
  if (!mEffect) {
    throw std::invalid_argument(std::string("ClassificationAudioFeatureCalculator::"
                                            "ClassificationAudioFeatureCalculator(std::shared_ptr<AudioEffect>)") +
                                ": effect must not be null");
  }
}
