/*
 * Turns a curve of evenly spaced spectrum bins into Qt painter paths and snaps a pointer position
 * to a bin or band. The functions keep no state beyond the constant band tables: the plot box maps
 * frequencies and values to coordinates, and the curve supplies raw bins and their conversion to
 * shown values. Histogram paths sum bin power per band, while both line paths merge neighbouring
 * bins that fall close together in x. The curve's rendering mode must match the path asked for,
 * otherwise the call throws. Summing and merging work on raw values, and the conversion to the
 * shown value comes last.
 */
#include <shell/listening/ZQLSpectrumPaths.h>

#include <shell/listening/ZQLFrequencyPlotBox.h>
#include <shell/listening/ZQLPlotCurve.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kOctaveCentres[] = {31.5f, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
// Band k spans kOctaveEdges[k] to kOctaveEdges[k + 1], so there is one edge more than there are
// centres: 11 edges for 10 bands. Neighbours share an edge, which avoids gaps and double counting.
// The arrays and the count in OctaveBands() must change together.
constexpr float kOctaveEdges[] = {22, 44, 88, 177, 355, 710, 1420, 2840, 5680, 11360, 22720};
constexpr float kThirdCentres[] = {25,   31.5f, 40,   50,   63,   80,   100,   125,   160,   200,
                                   250,  315,   400,  500,  630,  800,  1000,  1250,  1600,  2000,
                                   2500, 3150,  4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
// Same layout, with 31 edges for 30 bands: the band centred on 1000 has index 16 and spans 891 to
// 1122.
constexpr float kThirdEdges[] = {22.4f, 28.2f, 35.5f, 44.7f, 56.2f, 70.8f, 89.1f, 112,   141,  178,  224,
                                 282,   355,   447,   562,   708,   891,   1122,  1413,  1778, 2239, 2818,
                                 3548,  4467,  5623,  7079,  8913,  11220, 14130, 17780, 22390};

// Computed in double from the bin number rather than by repeated addition, so rounding errors do
// not build up along the curve.
double BinFrequency(const ZQLPlotCurve& curve, uint64_t i) {
  return static_cast<double>(curve.curveStartFrequency()) +
         static_cast<double>(i) * static_cast<double>(curve.curveFrequencyIncrement());
}

// Walks the bins once while the bands advance: start is the first bin that may still overlap.
double BandPowerFrom(const ZQLPlotCurve& curve, double low, double high, uint64_t& start) {
  // Each bin counts as a strip one increment wide, centred on its frequency, and gives a band the
  // share of its power that overlaps. With a 10 Hz increment the bin at 40 Hz covers 35 to 45 Hz,
  // so a band ending at 44 Hz gets 0.9 of it and the next band 0.1. Calls that share start must
  // come with rising low, since skipped bins are not visited again.
  const uint64_t n = curve.curveValueCount();
  const float* values = curve.curveValues();
  const double delta = curve.curveFrequencyIncrement();
  // Written as a negation so that a NaN increment is turned away along with zero and negative
  // ones.
  if (n == 0 || values == nullptr || !(delta > 0.0)) return 0.0;
  while (start < n && BinFrequency(curve, start) + delta / 2 <= low) ++start;
  double power = 0.0;
  for (uint64_t i = start; i < n; ++i) {
    const double f = BinFrequency(curve, i);
    if (f - delta / 2 >= high) break;
    const double overlap = std::min(high, f + delta / 2) - std::max(low, f - delta / 2);
    // An infinite or NaN bin adds nothing, so it cannot spoil the sum of the whole band.
    if (overlap > 0.0 && std::isfinite(values[i])) power += values[i] * overlap / delta;
  }
  return power;
}

void Require(const ZQLPlotCurve& curve, uint64_t mode, const char* method) {
  if (curve.renderingMode != mode) throw ZQLInvalidRenderingModeException(method);
}

// The last bin at or below the limit; false when there is none to draw (no bins, or all of
// them below the limit).
bool StartBin(const ZQLPlotCurve& curve, double limit, uint64_t& k) {
  const uint64_t n = curve.curveValueCount();
  if (n == 0 || curve.curveValues() == nullptr) return false;
  if (BinFrequency(curve, n - 1) < limit) return false;
  // If even the first bin lies above the limit, k stays 0 and drawing begins there. With bins at
  // 0, 10, 20 and 30 Hz and a limit of 22 the result is 2, so the path starts just left of the
  // limit and leaves no gap at the edge.
  k = 0;
  while (k + 1 < n && !(BinFrequency(curve, k + 1) > limit)) ++k;
  return true;
}

}  // namespace

const ZQLSpectrumPaths::BandTable& ZQLSpectrumPaths::OctaveBands() {
  static const BandTable table{kOctaveCentres, kOctaveEdges, 10};
  return table;
}

const ZQLSpectrumPaths::BandTable& ZQLSpectrumPaths::ThirdOctaveBands() {
  static const BandTable table{kThirdCentres, kThirdEdges, 30};
  return table;
}

// Null means that the mode is not a band mode; snapFrequency() and the view's click handling
// branch on that.
const ZQLSpectrumPaths::BandTable* ZQLSpectrumPaths::TableOfMode(uint64_t renderingMode) {
  if (renderingMode == ZQLSpectrumRenderingMode::OctaveBands) return &OctaveBands();
  if (renderingMode == ZQLSpectrumRenderingMode::ThirdOctaveBands) return &ThirdOctaveBands();
  return nullptr;
}

int32_t ZQLSpectrumPaths::valueIndexForFrequency(double frequencyHz, const ZQLPlotCurve& curve) {
  const auto n = static_cast<double>(curve.curveValueCount());
  if (n <= 0) return 0;
  const double s = curve.curveStartFrequency();
  const double denominator = static_cast<double>(curve.curveFrequencyIncrement()) * n - s;
  if (!(denominator != 0.0)) return 0;
  const double index = std::round((frequencyHz - s) * n / denominator);
  // Zero, negative and NaN results all land on bin 0. The cap below comes before the cast, so a
  // frequency far beyond the curve gives the last bin.
  if (!(index > 0.0)) return 0;
  return static_cast<int32_t>(std::min(index, n - 1));
}

// Begins at the first bin on each call, so bands may be asked for in any order; histogramPath()
// shares one start across its rising bands instead.
double ZQLSpectrumPaths::bandPower(const ZQLPlotCurve& curve, double low, double high) {
  uint64_t start = 0;
  return BandPowerFrom(curve, low, high, start);
}

// Returns the centre and shown level of each band that touches a to b, and draws the bars too when
// path is not null. A level covers the whole band even where a or b cuts its bar: for 100 to 200
// Hz in octave mode, the band 88 to 177 is drawn from 100 to 177 and the band 177 to 355 from 177
// to 200.
ZQLSpectrumPaths::Bands ZQLSpectrumPaths::histogramPath(const ZQLFrequencyPlotBox& box, const ZQLPlotCurve& curve,
                                                        QPainterPath* path, double a, double b) {
  const BandTable* table = TableOfMode(curve.renderingMode);
  if (table == nullptr) {
    throw ZQLInvalidRenderingModeException(
        "-[ZQLSpectrumPlotView calculateHistogramPath:targetPath:fromFrequency:toFrequency:]");
  }
  Bands bands;
  uint64_t start = 0;
  const double floor = box.yForValue(box.minValue());
  for (int k = 0; k < table->count; ++k) {
    const double lo = table->edges[k];
    const double hi = table->edges[k + 1];
    if (lo > b) break;
    if (hi < a) continue;
    const double level = curve.getPresentationValue(static_cast<float>(BandPowerFrom(curve, lo, hi, start)));
    bands.frequencies.push_back(table->centres[k]);
    bands.values.push_back(level);
    if (path != nullptr) {
      const double left = box.xForFrequencyInHz(std::max(lo, a));
      const double right = box.xForFrequencyInHz(std::min(hi, b));
      const double y = box.yForValue(level);
      // The outline stays open at the bottom: filling closes it implicitly, while stroking draws
      // no line along the floor.
      path->moveTo(left, floor);
      path->lineTo(left, y);
      path->lineTo(right, y);
      path->lineTo(right, floor);
    }
  }
  return bands;
}

// Bins closer than 2.5 units of x to the last point are merged, and the new point takes their
// highest raw value, so narrow peaks survive. With bins 1 unit apart and the last point at 100,
// the bins at 101, 102 and 103 become one point at 103. Either target may be null.
void ZQLSpectrumPaths::simpleLinePath(const ZQLFrequencyPlotBox& box, const ZQLPlotCurve& curve, QPainterPath* line,
                                      QPainterPath* fill, double a, double b) {
  Require(curve, Line, "-[ZQLSpectrumPlotView calculateSimpleLinePath:withFill:forCurve:fromFrequency:toFrequency:]");
  uint64_t k = 0;
  if (!StartBin(curve, std::max(box.minFrequencyInHz(), a), k)) return;
  const uint64_t n = curve.curveValueCount();
  const float* values = curve.curveValues();
  const auto y = [&](double raw) { return box.yForValue(curve.getPresentationValue(static_cast<float>(raw))); };
  const QPointF start(box.xForFrequencyInHz(BinFrequency(curve, k)), y(values[k]));
  if (line != nullptr) line->moveTo(start);
  if (fill != nullptr) fill->moveTo(start);
  // Far enough left of the frame that the first bin passes the spacing test and becomes a point of
  // its own.
  double lastX = box.frame().x() - 500.0;
  uint64_t i = k;
  while (i < n && BinFrequency(curve, i) < box.maxFrequencyInHz()) {
    double v = values[i];
    double x = box.xForFrequencyInHz(BinFrequency(curve, i));
    ++i;
    while (x - lastX < 2.5 && i < n) {
      v = std::max(v, static_cast<double>(values[i]));
      x = box.xForFrequencyInHz(BinFrequency(curve, i));
      ++i;
    }
    const QPointF point(x, y(v));
    if (line != nullptr) line->lineTo(point);
    if (fill != nullptr) fill->lineTo(point);
    lastX = x;
    // Tested after the point is added, so a range narrower than one bin still gets a point.
    if (i < n && BinFrequency(curve, i) > b) break;
  }
  if (fill != nullptr) {
    const double floor = box.yForValue(box.minValue());
    const double end = curve.curveStartFrequency() +
                       std::min(static_cast<double>(curve.curveFrequencyIncrement()) * static_cast<double>(n), b);
    fill->lineTo(box.xForFrequencyInHz(end), floor);
    fill->lineTo(start.x(), floor);
    fill->closeSubpath();
  }
}

// Each column of columnWidth yields three values: the mean for the line, the maximum and minimum
// for the envelope, and the minimum again as the top of the fill. Raw values 1, 3 and 8 in one
// column give 4, 8 and 1. The fill can stop at the minima because the envelope covers the area
// from there up to the maxima.
void ZQLSpectrumPaths::linePath(const ZQLFrequencyPlotBox& box, const ZQLPlotCurve& curve, QPainterPath* line,
                                QPainterPath* fill, QPainterPath* envelope, double a, double b, double columnWidth) {
  Require(curve, MinMaxLine,
          "-[ZQLSpectrumPlotView calculateLinePath:withFill:andMinMaxPath:forCurve:fromFrequency:toFrequency:]");
  uint64_t k = 0;
  if (!StartBin(curve, std::max(box.minFrequencyInHz(), a), k)) return;
  const uint64_t n = curve.curveValueCount();
  const float* values = curve.curveValues();
  const auto y = [&](double raw) { return box.yForValue(curve.getPresentationValue(static_cast<float>(raw))); };
  const QPointF start(box.xForFrequencyInHz(BinFrequency(curve, k)), y(values[k]));
  if (line != nullptr) line->moveTo(start);
  if (envelope != nullptr) envelope->moveTo(start);
  // Holding the first point from the outset keeps the list non-empty, so size() - 1 in the
  // envelope loop cannot wrap around.
  std::vector<QPointF> minima{start};
  const double width = columnWidth > 0.0 ? columnWidth : 1.0;
  double lastX = box.frame().x() - 200.0 * width;
  uint64_t i = k;
  while (i < n && BinFrequency(curve, i) < box.maxFrequencyInHz()) {
    double sum = values[i];
    double max = values[i];
    double min = values[i];
    int taken = 1;
    double x = box.xForFrequencyInHz(BinFrequency(curve, i));
    ++i;
    while (x - lastX < width && i < n) {
      const double v = values[i];
      sum += v;
      max = std::max(max, v);
      min = std::min(min, v);
      ++taken;
      x = box.xForFrequencyInHz(BinFrequency(curve, i));
      ++i;
    }
    if (line != nullptr) line->lineTo(x, y(sum / taken));
    if (envelope != nullptr) envelope->lineTo(x, y(max));
    minima.emplace_back(x, y(min));
    lastX = x;
    if (i < n && BinFrequency(curve, i) > b) break;
  }
  if (envelope != nullptr) {
    // Runs back along the minima from right to left, which turns the line of maxima into a ring.
    // Index 0 is left out because the envelope started at that point.
    for (size_t j = minima.size() - 1; j >= 1; --j) envelope->lineTo(minima[j]);
  }
  if (fill != nullptr) {
    fill->moveTo(start);
    for (size_t j = 1; j < minima.size(); ++j) fill->lineTo(minima[j]);
    const double floor = box.yForValue(box.minValue());
    const double end = curve.curveStartFrequency() +
                       std::min(static_cast<double>(curve.curveFrequencyIncrement()) * static_cast<double>(n), b);
    fill->lineTo(box.xForFrequencyInHz(end), floor);
    fill->lineTo(start.x(), floor);
    fill->closeSubpath();
  }
}

// On entry value holds the level to compare with, on return the level at the snapped frequency.
// The result tells whether the curve lies above the level passed in, which mousePressEvent() uses
// to decide whether a click hit the curve.
bool ZQLSpectrumPaths::snapFrequency(const ZQLFrequencyPlotBox& box, const ZQLPlotCurve& curve, double& frequencyHz,
                                     double& value) {
  if (const BandTable* table = TableOfMode(curve.renderingMode)) {
    if (frequencyHz < table->edges[0] || frequencyHz > table->edges[table->count]) {
      // Marks the lack of a value; indicatorText() in the view gives no text for it.
      value = -1000.0;
      return false;
    }
    // A frequency on a shared edge belongs to the lower band: 88 Hz in octave mode picks 44 to 88
    // and snaps to 63.
    int k = 0;
    while (k + 1 < table->count && table->edges[k + 1] < frequencyHz) ++k;
    frequencyHz = table->centres[k];
    const double level =
        curve.getPresentationValue(static_cast<float>(bandPower(curve, table->edges[k], table->edges[k + 1])));
    const bool higher = level > value;
    value = level;
    return higher;
  }
  const uint64_t n = curve.curveValueCount();
  const float* values = curve.curveValues();
  if (n == 0 || values == nullptr) {
    value = -1000.0;
    return false;
  }
  const int32_t i = valueIndexForFrequency(frequencyHz, curve);
  const double x = box.xForFrequencyInHz(BinFrequency(curve, static_cast<uint64_t>(i)));
  // The window is 4 units of x to either side, so a peak is caught without exact aim at any scale.
  // The min and max with i below keep the pointed bin itself inside the window.
  const int32_t first = valueIndexForFrequency(box.frequencyInHzForX(x - 4.0), curve);
  const int32_t last = valueIndexForFrequency(box.frequencyInHzForX(x + 4.0), curve);
  int32_t best = std::min(first, i);
  float bestValue = -std::numeric_limits<float>::infinity();
  for (int32_t j = std::min(first, i); j <= std::max(last, i); ++j) {
    const float shown = curve.getPresentationValue(values[j]);
    // The strict comparison keeps the lowest bin among equals and passes over NaN.
    if (shown > bestValue) {
      bestValue = shown;
      best = j;
    }
  }
  frequencyHz = BinFrequency(curve, static_cast<uint64_t>(best));
  const bool higher = bestValue > value;
  value = bestValue;
  return higher;
}
