#pragma once

// Value sets and curves of known spectra for the spectrum plot tests.
#include <shell/listening/ZQLPlotCurve.h>

#include <core/audio/effects/FFTValueTransformer.h>

#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace spectrum_test {

using ValueSet = FFTValueTransformer::FFTValueSet;

// powers.size() - 1 must be a power of two; the bins are rate / (2 (n - 1)) apart.
inline std::shared_ptr<const ValueSet> Set(std::vector<float> powers, double sampleRate) {
  return std::make_shared<ValueSet>(
      powers, sampleRate, [](double v) { return v; }, ZqTimestamp(0));
}

// n bins 0, df, 2 df, ... all of the given power.
inline std::shared_ptr<const ValueSet> Flat(size_t n, double df, float power) {
  return Set(std::vector<float>(n, power), df * 2.0 * static_cast<double>(n - 1));
}

// A curve of powers from start in steps, shown in dB as the FFT curves show them.
class ValuesCurve : public ZQLPlotCurve {
 public:
  ValuesCurve(std::vector<float> values, float start, float increment, uint64_t mode)
      : mValues(std::move(values)), mStart(start), mIncrement(increment) {
    renderingMode = mode;
  }
  const float* curveValues() const override { return mValues.data(); }
  uint64_t curveValueCount() const override { return mValues.size(); }
  float curveStartFrequency() const override { return mStart; }
  float curveFrequencyIncrement() const override { return mIncrement; }
  float getPresentationValue(float value) const override { return ZQLFFTPlotCurve::DecibelOf(value); }

 private:
  std::vector<float> mValues;
  float mStart;
  float mIncrement;
};

}  // namespace spectrum_test
