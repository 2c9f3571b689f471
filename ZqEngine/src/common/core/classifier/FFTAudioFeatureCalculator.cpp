#include <core/classifier/FFTAudioFeatureCalculator.h>

#include <stdexcept>
#include <string>
#include <utility>

FFTAudioFeatureCalculator::FFTAudioFeatureCalculator(std::shared_ptr<AudioEffect> effect) : mEffect(std::move(effect)) {
  if (!mEffect) {
    throw std::invalid_argument(
        std::string("FFTAudioFeatureCalculator::FFTAudioFeatureCalculator(std::shared_ptr<AudioEffect>)") +
        ": effect must not be null");
  }
}
