#pragma once

#include <shell/theme/ZQLColor.h>

#include <core/audio/effects/FFTValueTransformer.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The weighting of a spectrum curve: the display data it takes and the unit it shows.
enum ZQLSpectrumWeighting : uint64_t { NoWeighting = 0, AWeighting = 1, CWeighting = 2, Pascal = 3 };
// How a spectrum curve is drawn: a mean line per pixel column with its min/max envelope, a line
// through the column maxima, or third-octave or octave bars.
enum ZQLSpectrumRenderingMode : uint64_t { MinMaxLine = 0, Line = 1, ThirdOctaveBands = 2, OctaveBands = 3 };
// What a click on a bar selects: the band's edges, or its centre /1.05 to x1.05.
enum ZQLSpectrumFrequencyMode : uint64_t { BandEdges = 0, BandCentre = 1 };

// An evenly spaced series of values over frequency, with its unit conversion, readout, colours
// and drawing mode. The base answers neutrally (no values). Values are owned copies; only the
// display properties change after construction. Main thread.
class ZQLPlotCurve {
 public:
  virtual ~ZQLPlotCurve() = default;

  virtual const float* curveValues() const { return nullptr; }
  virtual uint64_t curveValueCount() const { return 0; }
  virtual float curveStartFrequency() const { return 0.0f; }
  virtual float curveFrequencyIncrement() const { return 0.0f; }
  // A raw value in the shown unit.
  virtual float getPresentationValue(float value) const { return value; }
  // The readout of a value already in the shown unit.
  virtual std::string formatAlreadyPresentedValue(float value) const;

  bool visible = false;
  bool diffAgainstPrevious = false;
  // An absent colour skips that drawing step.
  std::optional<ZQLColor> highligtedFillColor;
  std::optional<ZQLColor> fillColor;
  std::optional<ZQLColor> strokeColor;
  double strokeWidth = 0.0;
  uint64_t renderingMode = MinMaxLine;
  uint64_t frequencyMode = BandEdges;
};

// One weighting of an FFT value set: powers shown in dB (10 log10(x) + 120, -1000 for no power)
// with the weighting's unit, or pressures in Pa. Throws std::runtime_error "Unknown enum value"
// for a weighting outside 0..3. The colours are the current theme's spectrum colours.
class ZQLFFTPlotCurve : public ZQLPlotCurve {
 public:
  using ValueSet = FFTValueTransformer::FFTValueSet;

  ZQLFFTPlotCurve(const std::shared_ptr<const ValueSet>& set, uint64_t weighting);

  const float* curveValues() const override { return mValue.values.data(); }
  uint64_t curveValueCount() const override { return mValue.values.size(); }
  float curveStartFrequency() const override { return 0.0f; }
  float curveFrequencyIncrement() const override { return static_cast<float>(mValue.frequencyResolutionHz); }
  float getPresentationValue(float value) const override;
  std::string formatAlreadyPresentedValue(float value) const override;

  uint64_t weightingMode() const { return mWeightingMode; }
  const ValueSet::Data& displayData() const { return mValue; }

  // The display data of the weighting (throws "Unknown enum value" for others).
  static ValueSet::Data DataOfWeighting(const ValueSet& set, uint64_t weighting);
  // 10 log10(x) + 120, or -1000 for 0 and not a number.
  static float DecibelOf(float power);

 protected:
  ValueSet::Data mValue;
  uint64_t mWeightingMode;
};

// The unweighted spectrum as an equaliser shapes it: each bin's power times the square of the
// response's amplitude gain at its frequency (linear between the response points, the first
// segment extended below them, the last gain held above them).
class ZQLEqWeigthedFFTPlotCurve : public ZQLFFTPlotCurve {
 public:
  // Response frequencies in Hz (ascending) and their linear gains, of equal length.
  using Response = std::pair<std::vector<float>, std::vector<float>>;

  ZQLEqWeigthedFFTPlotCurve(const std::shared_ptr<const ValueSet>& set, const Response& eqResponse);

  const float* curveValues() const override { return mWeightedValues.data(); }

 private:
  std::vector<float> mWeightedValues;
};

// A synthetic curve to try a view without data: 500 values of 30 sin(0.002 p f) from 20 Hz in
// steps of 39.96 Hz.
class SinusTestCurve : public ZQLPlotCurve {
 public:
  explicit SinusTestCurve(float p);

  const float* curveValues() const override { return mValues.get(); }
  uint64_t curveValueCount() const override { return mCount; }
  float curveStartFrequency() const override { return 20.0f; }
  float curveFrequencyIncrement() const override { return mFrequencyIncrement; }

 private:
  std::unique_ptr<float[]> mValues;
  uint64_t mCount;
  float mFrequencyIncrement;
};
