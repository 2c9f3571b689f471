#pragma once

#include <QPainterPath>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class ZQLFrequencyPlotBox;
class ZQLPlotCurve;

// A path builder given a curve of another rendering mode; what() is the builder's name.
class ZQLInvalidRenderingModeException : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The geometry of spectrum curves in a plot box: the octave and third-octave band tables, band
// powers from FFT bins, bar paths, decimated line paths with min/max envelopes, bin lookup and
// snapping to a band or a nearby peak. Points are the box's (y down). Main thread.
class ZQLSpectrumPaths {
 public:
  struct BandTable {
    const float* centres;
    const float* edges;  // one more than centres; band k spans [edges[k], edges[k + 1]]
    int count;
  };
  static const BandTable& OctaveBands();
  static const BandTable& ThirdOctaveBands();
  // The table of a band rendering mode; none for the line modes.
  static const BandTable* TableOfMode(uint64_t renderingMode);

  // The band centres and the shown band values.
  struct Bands {
    std::vector<double> frequencies;
    std::vector<double> values;
  };

  // The bin nearest the frequency, clamped to the curve's bins (0 for a curve without bins).
  static int32_t valueIndexForFrequency(double frequencyHz, const ZQLPlotCurve& curve);
  // The power in [low, high]: each finite bin adds its value times the share of its width
  // inside the band.
  static double bandPower(const ZQLPlotCurve& curve, double low, double high);

  // The bars of the bands overlapping [a, b], appended to path (unclosed, from the box's minimum
  // value up to the band's shown value). Throws ZQLInvalidRenderingModeException unless the curve
  // is drawn as bands.
  static Bands histogramPath(const ZQLFrequencyPlotBox& box, const ZQLPlotCurve& curve, QPainterPath* path, double a,
                             double b);
  // The line through the maxima of 2.5-point columns and the area under it. Line mode only.
  static void simpleLinePath(const ZQLFrequencyPlotBox& box, const ZQLPlotCurve& curve, QPainterPath* line,
                             QPainterPath* fill, double a, double b);
  // The mean line per column of columnWidth points, the band between the column maxima and
  // minima, and the area under the minima. MinMaxLine mode only.
  static void linePath(const ZQLFrequencyPlotBox& box, const ZQLPlotCurve& curve, QPainterPath* line,
                       QPainterPath* fill, QPainterPath* envelope, double a, double b, double columnWidth);
  // Moves (f, v) to the band of f or to the highest bin within 4 points of it; true when the
  // value there is above the old v.
  static bool snapFrequency(const ZQLFrequencyPlotBox& box, const ZQLPlotCurve& curve, double& frequencyHz,
                            double& value);
};
