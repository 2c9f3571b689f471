#include <core/audio/effects/ParametricEqualizerEffect.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

constexpr int kCascadedSections = 6;

// The squared magnitude of one second-order Butterworth low-pass section at ratio f / anchor.
double SectionLowpassPower(double ratio) {
  return 1.0 / (1.0 + std::pow(ratio, 4.0));
}

// The factor between the anchor of each section and the 3 dB cut-off of the cascade.
double CascadeShift() {
  return std::pow(std::pow(2.0, 1.0 / kCascadedSections) - 1.0, 0.25);
}

}  // namespace

ParametricEqualizerEffect::ParametricEqualizerEffect(AudioEffectFactory* factory, double sampleRateHz)
    : AudioEffect(true),
      mFactory(factory),
      mSampleRateHz(sampleRateHz),
      mConfig(ParametricEqualizerConfig::Create()) {
  mConfig->GetHighpassFilter()->SetEnabled(false);
  mConfig->GetLowpassFilter()->SetEnabled(false);
}

std::shared_ptr<ProcessingBlock> ParametricEqualizerEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  return block;
}

std::shared_ptr<AudioEffect> ParametricEqualizerEffect::Clone() const {
  auto clone = std::make_shared<ParametricEqualizerEffect>(mFactory, mSampleRateHz);
  clone->GetConfig()->Copy(GetConfig());
  clone->SetEnabled(IsEnabled());
  return clone;
}

std::shared_ptr<ParametricEqualizerConfig> ParametricEqualizerEffect::GetConfig() const {
  std::lock_guard lock(mMutex);
  return mConfig;
}

void ParametricEqualizerEffect::SetConfig(std::shared_ptr<ParametricEqualizerConfig> config) {
  if (!config) {
    return;
  }
  std::lock_guard lock(mMutex);
  mConfig = std::move(config);
}

std::pair<std::vector<float>, std::vector<float>> ParametricEqualizerEffect::CalculateNormalizedFrequencyResponseCurve(
    int numberOfPoints, bool inDecibels) const {
  if (numberOfPoints < 2) {
    throw std::invalid_argument(
        "std::pair<std::vector<float>, std::vector<float>> "
        "ParametricEqualizerEffect::CalculateNormalizedFrequencyResponseCurve(int, bool) numberOfPoints < 2. This "
        "does not make sense.");
  }
  const auto points = static_cast<size_t>(numberOfPoints);
  std::vector<float> frequencies(points);
  std::vector<float> response(points, 1.0f);
  const float step = std::pow(2.0f, 11.287712f / static_cast<float>(numberOfPoints));
  frequencies[0] = 0.0002f;
  for (size_t i = 1; i < points; ++i) {
    frequencies[i] = frequencies[i - 1] * step;
  }

  const std::shared_ptr<ParametricEqualizerConfig> config = GetConfig();
  const double shift = CascadeShift();
  const EqHighpassFilter& highpass = *config->GetHighpassFilter();
  const EqLowpassFilter& lowpass = *config->GetLowpassFilter();
  for (size_t i = 0; i < points; ++i) {
    const double frequencyHz = static_cast<double>(frequencies[i]) * mSampleRateHz;
    double power = 1.0;
    if (highpass.IsEnabled()) {
      // A high-pass section is the low-pass one mirrored about its anchor.
      const double anchorHz = highpass.GetCutoffFrequency() * shift;
      power *= std::pow(SectionLowpassPower(anchorHz / frequencyHz), kCascadedSections);
    }
    if (lowpass.IsEnabled()) {
      const double anchorHz = lowpass.GetCutoffFrequency() / shift;
      power *= std::pow(SectionLowpassPower(frequencyHz / anchorHz), kCascadedSections);
    }
    const double magnitude = std::sqrt(power);
    if (inDecibels) {
      response[i] = magnitude > 0.0 ? static_cast<float>(20.0 * std::log10(magnitude)) : -1000.0f;
    } else {
      response[i] = static_cast<float>(magnitude);
    }
  }
  return {std::move(frequencies), std::move(response)};
}
