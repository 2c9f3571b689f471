/*
 * Supplies curves for a frequency plot: measured spectra in several weightings, a spectrum scaled
 * by an equalizer response, and a sine test curve. A spectrum curve picks its data set at
 * construction and keeps the mode. Raw values first go through getPresentationValue, and the
 * result goes to formatAlreadyPresentedValue, which adds the unit without converting again.
 */
#include <shell/listening/ZQLPlotCurve.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void TakeThemeColours(ZQLPlotCurve& curve) {
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  curve.fillColor = theme.spectrumFillColor();
  curve.highligtedFillColor = theme.spectrumHighlightedFillColor();
  curve.strokeColor = theme.spectrumLineColor();
  curve.visible = true;
}

}  // namespace

std::string ZQLPlotCurve::formatAlreadyPresentedValue(float value) const { return Format("%.1f", value); }

// The set is dereferenced at once, so it must not be null. An unknown weighting throws out of the
// constructor.
ZQLFFTPlotCurve::ZQLFFTPlotCurve(const std::shared_ptr<const ValueSet>& set, uint64_t weighting)
    : mValue(DataOfWeighting(*set, weighting)), mWeightingMode(weighting) {
  TakeThemeColours(*this);
}

FFTValueTransformer::FFTValueSet::Data ZQLFFTPlotCurve::DataOfWeighting(const ValueSet& set, uint64_t weighting) {
  switch (weighting) {
    case NoWeighting:
      return set.GetData<ValueSet::NoWeightedData>();
    case AWeighting:
      return set.GetData<ValueSet::AWeightedData>();
    case CWeighting:
      return set.GetData<ValueSet::CWeightedData>();
    case Pascal:
      return set.GetData<ValueSet::PaData>();
    default:
      throw std::runtime_error("Unknown enum value");
  }
}

// A power of 1 gives 120 dB and 1e-12 gives 0 dB. Zero and NaN have no usable logarithm and become
// -1000, far below those.
float ZQLFFTPlotCurve::DecibelOf(float power) {
  if (power == 0.0f || std::isnan(power)) return -1000.0f;
  return 10.0f * std::log10(power) + 120.0f;
}

float ZQLFFTPlotCurve::getPresentationValue(float value) const {
  switch (mWeightingMode) {
    case NoWeighting:
    case AWeighting:
    case CWeighting:
      return DecibelOf(value);
    case Pascal:
      return value;
    default:
      throw std::runtime_error("Unknown enum value");
  }
}

std::string ZQLFFTPlotCurve::formatAlreadyPresentedValue(float value) const {
  switch (mWeightingMode) {
    case NoWeighting:
      return Format("%.1f dB", value);
    case AWeighting:
      return Format("%.1f dBA", value);
    case CWeighting:
      return Format("%.1f dBC", value);
    case Pascal:
      // Values below 1 switch to the smaller unit: 0.25 reads "250.0 mPa", 1.5 reads "1.5 Pa".
      return value >= 1.0f ? Format("%.1f Pa", value) : Format("%.1f mPa", 1000.0 * value);
    default:
      throw std::runtime_error("Unknown enum value");
  }
}

// Scales the unweighted spectrum by the response gain at each bin's frequency. Response
// frequencies must ascend, because segment only moves forward while the bins rise.
ZQLEqWeigthedFFTPlotCurve::ZQLEqWeigthedFFTPlotCurve(const std::shared_ptr<const ValueSet>& set,
                                                     const Response& eqResponse)
    : ZQLFFTPlotCurve(set, NoWeighting) {
  const std::vector<float>& values = mValue.values;
  mWeightedValues = values;
  const std::vector<float>& frequencies = eqResponse.first;
  const std::vector<float>& gains = eqResponse.second;
  const size_t points = std::min(frequencies.size(), gains.size());
  // An empty response leaves the plain copy of the spectrum in place.
  if (points == 0) return;
  const double increment = mValue.frequencyResolutionHz;
  size_t segment = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const double f = static_cast<double>(i) * increment;
    // Above the last response point the last gain holds.
    double g = f > frequencies[points - 1] ? gains[points - 1] : gains[0];
    if (points > 1 && f <= frequencies[points - 1]) {
      while (segment + 2 < points && f > frequencies[segment + 1]) ++segment;
      const double f0 = frequencies[segment];
      const double f1 = frequencies[segment + 1];
      // Two response points at the same frequency would divide by zero; the left gain is used
      // then.
      const double t = f1 > f0 ? (f - f0) / (f1 - f0) : 0.0;
      g = gains[segment] + (gains[segment + 1] - gains[segment]) * t;
    }
    // The gain is squared because it applies to amplitude and the values are powers. Halfway
    // between gains 1 and 2, g is 1.5 and the value grows by 2.25.
    const double weighted = g * g * values[i];
    mWeightedValues[i] = weighted < 0.0 ? 0.0f : static_cast<float>(weighted);
  }
}

SinusTestCurve::SinusTestCurve(float p) : mValues(new float[500]), mCount(500), mFrequencyIncrement(39.96f) {
  // Samples run from 20 in steps of 39.96 to about 19960 at index 499. mCount bounds the loop and
  // must match the allocated length.
  for (uint64_t i = 0; i < mCount; ++i) {
    mValues[i] = 30.0f * std::sin(0.002f * p * (20.0f + static_cast<float>(i) * mFrequencyIncrement));
  }
}
