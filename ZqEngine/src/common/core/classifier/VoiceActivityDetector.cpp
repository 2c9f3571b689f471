#include <core/classifier/VoiceActivityDetector.h>

#include <core/dsp/design/ZqFilterDesign.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLowCutHz = 300.0;
constexpr double kHighCutHz = 3400.0;
// Weight of the new block in the smoothed band energy: evens out the spread of short blocks.
constexpr double kSmoothingWeight = 0.4;

}  // namespace

VoiceActivityDetector::VoiceActivityDetector(double sampleRateHz) : mSampleRateHz(sampleRateHz) { Reset(); }

void VoiceActivityDetector::Reset() {
  // Butterworth sections; the upper edge stays below the Nyquist frequency for low sample rates.
  const auto design = [&](double cutHz, bool highPass) {
    const ZqDsp::ButterworthSection designed = ZqDsp::DesignButterworthSection(cutHz, mSampleRateHz, highPass);
    Biquad section;
    section.b0 = designed.b0;
    section.b1 = designed.b1;
    section.b2 = designed.b2;
    section.a1 = designed.a1;
    section.a2 = designed.a2;
    return section;
  };
  mHighPass = design(std::min(kLowCutHz, 0.2 * mSampleRateHz), true);
  mLowPass = design(std::min(kHighCutHz, 0.45 * mSampleRateHz), false);
  mSmoothedEnergy = 0.0;
  mNoiseFloor = -1.0;
  mHangoverLeftSeconds = 0.0;
}

VoiceActivityDetector::Features VoiceActivityDetector::Measure(std::span<const float> samples) {
  Features features;
  if (samples.empty()) {
    return features;
  }
  double band = 0.0;
  double total = 0.0;
  for (const float sample : samples) {
    const double x = sample;
    const double y = mLowPass.Run(mHighPass.Run(x));
    band += y * y;
    total += x * x;
  }
  const double n = static_cast<double>(samples.size());
  features.bandEnergy = band / n;
  features.totalEnergy = total / n;
  features.durationSeconds = n / mSampleRateHz;
  return features;
}

double VoiceActivityDetector::Decide(const Features& features) {
  if (features.durationSeconds <= 0.0) {
    return 0.0;
  }
  const bool first = mNoiseFloor < 0.0;
  mSmoothedEnergy =
      first ? features.bandEnergy : (1.0 - kSmoothingWeight) * mSmoothedEnergy + kSmoothingWeight * features.bandEnergy;
  if (first) {
    mNoiseFloor = std::max(mSmoothedEnergy, kSilenceEnergy);
  }
  const double ratioDb = 10.0 * std::log10(std::max(mSmoothedEnergy, 1e-30) / mNoiseFloor);
  double probability = 1.0 / (1.0 + std::exp(-(ratioDb - kThresholdDb) / kSlopeDb));
  const bool voiced =
      features.bandEnergy >= kSilenceEnergy && features.bandEnergy >= kMinBandShare * features.totalEnergy;
  if (!voiced) {
    probability = 0.0;
  }

  // The floor follows the energy down at once and up slowly, so that it rests in the pauses.
  if (mSmoothedEnergy < mNoiseFloor) {
    mNoiseFloor = std::max(mSmoothedEnergy, kSilenceEnergy);
  } else {
    mNoiseFloor *= std::pow(10.0, kFloorRiseDbPerSecond * features.durationSeconds / 10.0);
  }

  if (probability >= 0.5) {
    mHangoverLeftSeconds = kHangoverSeconds;
  } else if (mHangoverLeftSeconds > 0.0) {
    mHangoverLeftSeconds -= features.durationSeconds;
    probability = std::max(probability, kHangoverProbability);
  }
  return probability;
}
