#include <core/simulation/sound/SoundSource.h>

#include <core/dsp/design/ZqFilterDesign.h>
#include <core/dsp/filter/ZqFilter.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/math/linear/ZqVector.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace ZqSimulation {

namespace {

std::string SixDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// Second-order Butterworth sections, applied kButterworthCascade times in series.
constexpr int kButterworthCascade = 16;

enum class PassBand { Low, High };

std::unique_ptr<ZqFilter> MakeButterworthFilter(PassBand pass, double cutoffHz, double sampleRateHz) {
  const ZqDsp::ButterworthSection section =
      ZqDsp::DesignButterworthSection(cutoffHz, sampleRateHz, pass == PassBand::High);
  ZqVector<float> b{float(section.b0), float(section.b1), float(section.b2)};
  ZqVector<float> a{1.0f, float(section.a1), float(section.a2)};
  return ZqFilter::CreateIirFilter(b, a, kButterworthCascade);
}

}  // namespace

SoundSource::SoundSource(std::optional<ZqTimeInterval> duration) : mDuration(duration) {}

FrequencyType<double> SoundSource::GetSampleRate() const {
  if (!mExpectedSampleRate) {
    throw std::runtime_error(
        "virtual FrequencyType<double> ZqSimulation::SoundSource::GetSampleRate() const: Required signal sample "
        "rate is not set");
  }
  return *mExpectedSampleRate;
}

void SoundSource::SetExpectedSampleRate(FrequencyType<double> rate) {
  mExpectedSampleRate = rate;
  SetExpectedSampleRateInternal(rate);
}

bool SoundSource::DurationReached() const {
  return mDuration && double(mSampleCounter) / GetSampleRate() >= mDuration->GetSeconds();
}

float SoundSource::GetSample() {
  if (DurationReached() || !HasSampleInternal()) {
    return 0.0f;
  }
  const float sample = GetSampleInternal();
  ++mSampleCounter;
  return sample;
}

bool SoundSource::HasSample() const { return !DurationReached() && HasSampleInternal(); }

void SoundSource::Reset(ZqTimeInterval time) {
  // Truncated toward zero, then to 32 bits; a count beyond the 64-bit range keeps its limit.
  const double samples = std::trunc(time.GetSeconds() * GetSampleRate());
  const int64_t count = samples >= 9.2e18     ? std::numeric_limits<int64_t>::max()
                        : samples <= -9.2e18  ? std::numeric_limits<int64_t>::min()
                        : std::isnan(samples) ? 0
                                              : int64_t(samples);
  mSampleCounter = uint64_t(int64_t(int32_t(count)));
  ResetInternal(time);
}

SingleFrequencySource::SingleFrequencySource(std::optional<ZqTimeInterval> duration, ReferencedLevel level,
                                             FrequencyType<double> frequency)
    : SyntheticSource(duration), mAmplitude(level.AmplitudeValue()), mFrequency(frequency) {}

void SingleFrequencySource::CheckSignalMaxFrequency(const FrequencyType<double>& nyquist) const {
  if (mFrequency >= nyquist) {
    throw std::invalid_argument(
        "virtual void ZqSimulation::SingleFrequencySource::CheckSignalMaxFrequency(const FrequencyType<double> &) "
        "const: Signal frequency (" +
        SixDecimals(mFrequency) + "Hz) is >= array nyquist limit (" + SixDecimals(nyquist) + "Hz)");
  }
}

float SingleFrequencySource::GetSampleInternal() {
  const double pi = ZqAngle<float>::Pi().Rad();
  const double n = double(GetSampleCounter());
  return float(mAmplitude * std::sqrt(2.0) * std::sin(2.0 * mFrequency * pi * n / GetSampleRate()));
}

NonSinusoidalPeriodicSource::NonSinusoidalPeriodicSource(std::optional<ZqTimeInterval> duration, ReferencedLevel level,
                                                         FrequencyType<double> frequency, int32_t waveform)
    : SyntheticSource(duration), mAmplitude(level.AmplitudeValue()), mFrequency(frequency), mWaveform(waveform) {}

void NonSinusoidalPeriodicSource::CheckSignalMaxFrequency(const FrequencyType<double>& nyquist) const {
  if (mFrequency >= nyquist) {
    throw std::invalid_argument(
        "virtual void ZqSimulation::NonSinusoidalPeriodicSource::CheckSignalMaxFrequency(const "
        "FrequencyType<double> &) const: Signal frequency (" +
        SixDecimals(mFrequency) + "Hz) is >= array nyquist limit (" + SixDecimals(nyquist) + "Hz)");
  }
}

float NonSinusoidalPeriodicSource::GetSampleInternal() {
  const double g = mAmplitude;
  const double x = std::fmod(double(GetSampleCounter()) / GetSampleRate(), 1.0 / mFrequency) * mFrequency;
  const double root3 = std::sqrt(3.0);
  switch (mWaveform) {
    case Square:
      return float(x < 0.5 ? -g : g);
    case Triangle:
      return float(x < 0.5 ? root3 * g * (4.0 * x - 1.0) : root3 * g * (3.0 - 4.0 * x));
    case Sawtooth:
      return float(root3 * g * (2.0 * x - 1.0));
    default:
      return 0.0f;
  }
}

struct NoiseSource::Generator {
  std::minstd_rand engine{1};
  std::normal_distribution<double> normal;
};

NoiseSource::NoiseSource(std::optional<ZqTimeInterval> duration, ReferencedLevel level, FrequencyRange<double> band)
    : SyntheticSource(duration),
      mLevel(level),
      mBand(band),
      mGenerator(std::make_unique<Generator>()),
      mBuffer(std::make_unique<float[]>(kBufferSize)) {
  mGenerator->normal = std::normal_distribution<double>(0.0, mLevel.AmplitudeValue());
  FillBuffer(false);
}

NoiseSource::~NoiseSource() = default;

void NoiseSource::CheckSignalMaxFrequency(const FrequencyType<double>& nyquist) const {
  if (mBand.GetEnd() >= nyquist) {
    throw std::invalid_argument(
        "virtual void ZqSimulation::NoiseSource::CheckSignalMaxFrequency(const FrequencyType<double> &) const: "
        "Frequency band upper limit (" +
        SixDecimals(mBand.GetEnd()) + "Hz) is >= array nyquist limit (" + SixDecimals(nyquist) + "Hz)");
  }
}

void NoiseSource::SetExpectedSampleRateInternal(FrequencyType<double> rate) {
  // A cut-off at or below 0 Hz (the unlimited band) makes no low-pass filter; it would never
  // change the output.
  if (mBand.GetEnd() > 0.0 && mBand.GetEnd() < rate / 2.0) {
    mLowPass = MakeButterworthFilter(PassBand::Low, mBand.GetEnd(), rate);
  }
  if (mBand.GetStart() > 0.0 && mBand.GetStart() < rate / 2.0) {
    mHighPass = MakeButterworthFilter(PassBand::High, mBand.GetStart(), rate);
  }
}

void NoiseSource::FillBuffer(bool filter) {
  ZqVector<float> samples(kBufferSize);
  for (int i = 0; i < kBufferSize; ++i) {
    samples[i] = float(mGenerator->normal(mGenerator->engine));
  }
  // Each band limit that has a filter is applied on its own: a band with one limit is still
  // limited on that side.
  if (filter && mLowPass) {
    mLowPass->ApplyFilterInplace(samples);
  }
  if (filter && mHighPass) {
    mHighPass->ApplyFilterInplace(samples);
  }
  for (int i = 0; i < kBufferSize; ++i) {
    mBuffer[i] = samples[i];
  }
  mReadPosition = 0;
}

float NoiseSource::GetSampleInternal() {
  if (mReadPosition >= kBufferSize) {
    FillBuffer(true);
  }
  return mBuffer[mReadPosition++];
}

}  // namespace ZqSimulation
