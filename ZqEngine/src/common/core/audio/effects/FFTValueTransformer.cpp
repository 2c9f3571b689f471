/*
 * Turns power spectra into A-weighted, C-weighted, unweighted and pascal values with an overall
 * level. AddFFTData wraps an incoming spectrum in a value set, which becomes the current set under
 * mMutex and is then announced to the connected slots. The set holds four deferred computations,
 * so a weighting costs nothing until someone asks for its result.
 */
#include <core/audio/effects/FFTValueTransformer.h>

#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/dsp/fft/ZqSpectrum.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

enum Kind { AWeighted, CWeighted, Unweighted, Pascal };

// 10^(26/20) in single precision: the pressure in pascal of full scale.
constexpr float kFullScalePascal = 19.952621f;
constexpr double kFullScaleLevelDb = 120.0;

// The power gain of the A or C curve at bin frequency f, in single precision as the curves of the
// views are drawn.
float WeightingGain(Kind kind, double frequencyHz) {
  // Bin 0 lies at 0 Hz, where the numerator would be zero; the clamp keeps the response positive
  // for the logarithm below.
  const double f = std::max(frequencyHz, 0.1);
  const double f2 = f * f;
  const float fs = static_cast<float>(f);
  float response = 0.0f;
  if (kind == AWeighted) {
    const float numerator = fs * fs * fs * fs * 148840000.0f;
    const float root =
        std::sqrt(static_cast<float>((f2 + static_cast<double>(544496.44f)) * (f2 + static_cast<double>(11599.289f))));
    const double denominator = (f2 + 148840000.0) * (f2 + static_cast<double>(424.36f)) * static_cast<double>(root);
    response = numerator / static_cast<float>(denominator);
  } else {
    const float numerator = fs * fs * 148840000.0f;
    const double denominator = (f2 + 148840000.0) * (f2 + static_cast<double>(424.36f));
    response = numerator / static_cast<float>(denominator);
  }
  response = std::max(response, 1.1754944e-38f);
  // The offsets bring both curves to about 0 dB at 1 kHz. The response is an amplitude ratio, and
  // dividing by 10 instead of 20 below turns it into a power gain: a C response of 0.5 is -6.02 +
  // 0.06 = -5.96 dB, a gain of about 0.253.
  const float db = 20.0f * std::log10(response) + (kind == AWeighted ? 2.0f : 0.06f);
  return std::pow(10.0f, db / 10.0f);
}

}  // namespace

FFTValueTransformer::FFTValueSet::FFTValueSet(const std::vector<float>& spectrum, double sampleRateHz,
                                              std::function<double(double)> valueCorrection,
                                              const ZqTimestamp& timestamp)
    : mSpectrum(spectrum),
      mSampleRateHz(sampleRateHz),
      mValueCorrection(std::move(valueCorrection)),
      mTimestamp(timestamp) {
  if (mSpectrum.empty()) {
    throw std::invalid_argument("Spectrum was empty");
  }
  // A deferred task runs on the thread that first asks for its result, and the shared future keeps
  // that result or its exception. The tasks capture this, so the set must stay at its address as
  // long as one may still run.
  mResults = {std::async(std::launch::deferred, [this] { return Compute<AWeightedData>(AWeighted); }).share(),
              std::async(std::launch::deferred, [this] { return Compute<CWeightedData>(CWeighted); }).share(),
              std::async(std::launch::deferred, [this] { return Compute<NoWeightedData>(Unweighted); }).share(),
              std::async(std::launch::deferred, [this] { return Compute<PaData>(Pascal); }).share()};
}

double FFTValueTransformer::FFTValueSet::GetFrequencyResolution() const {
  // Written as a negation so that NaN is refused too.
  if (!(mSampleRateHz > 0.0)) {
    throw std::runtime_error("Sample rate is not set");
  }
  return ZqFft::GetFrequencyResolution(mSpectrum.size(), mSampleRateHz, ZqFft::SingleSided);
}

// The value correction is applied to the summed power and affects the level alone; the values per
// bin stay uncorrected.
template <typename T>
T FFTValueTransformer::FFTValueSet::Compute(int kind) const {
  T data;
  data.frequencyResolutionHz = GetFrequencyResolution();
  data.sampleRateHz = mSampleRateHz;
  data.timestamp = mTimestamp;
  const size_t n = mSpectrum.size();
  data.values.resize(n);
  double sum = 0.0;
  switch (kind) {
    case AWeighted:
    case CWeighted:
      for (size_t i = 0; i < n; ++i) {
        const float gain = WeightingGain(static_cast<Kind>(kind), static_cast<double>(i) * data.frequencyResolutionHz);
        data.values[i] = gain * mSpectrum[i];
        sum += data.values[i];
      }
      break;
    case Unweighted:
      data.values = mSpectrum;
      for (const float value : mSpectrum) {
        sum += value;
      }
      break;
    default:
      for (size_t i = 0; i < n; ++i) {
        // Pressures are roots of powers, but the sum adds the powers. With bins 0.09 and 0.16 and
        // a correction that changes nothing, the level is sqrt(0.25) = 0.5 of full scale, not 0.3
        // + 0.4.
        data.values[i] = std::sqrt(mSpectrum[i]) * kFullScalePascal;
        sum += mSpectrum[i];
      }
      data.level = std::sqrt(static_cast<float>(mValueCorrection(sum))) * kFullScalePascal;
      return data;
  }
  // A corrected sum of 1.0 gives 120 dB and 0.01 gives 100 dB; a sum of zero gives minus infinity.
  data.level = 10.0 * static_cast<double>(static_cast<float>(std::log10(mValueCorrection(sum)))) + kFullScaleLevelDb;
  return data;
}

void FFTValueTransformer::AddFFTData(const FFTCalculatorEffect::OutputData& data) {
  // While paused, new data is dropped and the last set stays current.
  if (mPaused.load()) {
    return;
  }
  mSampleRate = data.sampleRate;
  SetPrecalculatedValueSet(
      std::make_shared<FFTValueSet>(data.spectrum, data.sampleRate, data.valueCorrection, data.timestamp));
}

void FFTValueTransformer::SetPrecalculatedValueSet(std::shared_ptr<FFTValueSet> set) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mCurrentValueSet = set;
  }
  // Signalled after the lock is released, so a slot can call GetCurrentValueSet without
  // deadlocking on mMutex.
  mFFTValueSetUpdated(set);
}

ZqConnection FFTValueTransformer::ConnectToFFTValueSetUpdated(const ZqSlot<void(std::shared_ptr<FFTValueSet>)>& slot) {
  return ZqConnection(mFFTValueSetUpdated.connect(slot));
}

std::shared_ptr<FFTValueTransformer::FFTValueSet> FFTValueTransformer::GetCurrentValueSet() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCurrentValueSet;
}

// The slots are not told. Whoever already holds the set keeps it alive through the shared pointer.
void FFTValueTransformer::ClearCurrentData() {
  std::lock_guard<std::mutex> lock(mMutex);
  mCurrentValueSet.reset();
}
