/*
 * Turns frequencies and levels into widget coordinates for a spectrum plot and paints its grid,
 * frame and value labels. The horizontal axis is logarithmic and handled once in the base class;
 * the vertical scale comes from the derived boxes, linear for decibels and logarithmic for
 * pascals, which supply the value mapping, grid lines, labels and dragging. A draw paints
 * frequency lines, value lines and the frame, then the labels over them. The range setters return
 * false and leave the range as it was on bad input. Call setFrame before drawing or converting,
 * since both directions work from the plot frame it computes.
 */
#include <shell/listening/ZQLFrequencyPlotBox.h>

#include <shell/listening/ZQLDecibelFrequencyPlotBox.h>

#include <zqf/error/ZqException.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Stands in as the body of operations that depend on the vertical scale. Being noreturn, it lets
// callers that return double omit a return statement.
[[noreturn]] void Abstract() { throw ZqException(ZqErrorKind::Internal, "ZQLDirectUseOfAbstractClassException"); }

void StrokeLine(QPainter& painter, QPointF from, QPointF to, const QColor& color, double width) {
  QPainterPath path;
  path.moveTo(from);
  path.lineTo(to);
  painter.strokePath(path, QPen(color, width));
}

}  // namespace

QFont ZQLFrequencyPlotBox::DefaultLabelFont() {
  QFont font("Lucida Grande");
  font.setPointSizeF(9);
  return font;
}

// Moves a coordinate to the middle of a pixel row, so a line one unit wide fills one row instead
// of blurring over two. For example, 10.2 gives round(9.7) + 0.5 = 10.5.
double ZQLFrequencyPlotBox::Snap(double y) { return std::round(y - 0.5) + 0.5; }

bool ZQLFrequencyPlotBox::setMinFrequencyInHz(double frequencyHz) {
  // Written as a negated comparison so that NaN is refused along with zero and negatives, none of
  // which has a usable logarithm.
  if (!(frequencyHz > 0.0) || frequencyHz == mMaxFrequencyInHz || !std::isfinite(frequencyHz)) return false;
  mMinFrequencyInHz = frequencyHz;
  // The logarithm is cached for the coordinate conversions, so it has to change together with the
  // frequency.
  mMinFrequencyInHzLog = std::log10(frequencyHz);
  return true;
}

bool ZQLFrequencyPlotBox::setMaxFrequencyInHz(double frequencyHz) {
  if (!(frequencyHz > 0.0) || frequencyHz == mMinFrequencyInHz || !std::isfinite(frequencyHz)) return false;
  mMaxFrequencyInHz = frequencyHz;
  mMaxFrequencyInHzLog = std::log10(frequencyHz);
  return true;
}

// Sets both ends at once, checking everything before changing anything. Going from 20..100 Hz to
// 100..1000 Hz through the single setters would fail if the minimum went first, because 100 still
// equals the old maximum.
bool ZQLFrequencyPlotBox::setFrequencyRange(double minHz, double maxHz) {
  if (!(minHz > 0.0) || !(maxHz > 0.0) || minHz == maxHz || !std::isfinite(minHz) || !std::isfinite(maxHz)) {
    return false;
  }
  mMinFrequencyInHz = minHz;
  mMinFrequencyInHzLog = std::log10(minHz);
  mMaxFrequencyInHz = maxHz;
  mMaxFrequencyInHzLog = std::log10(maxHz);
  return true;
}

bool ZQLFrequencyPlotBox::setMinValue(double value) {
  // Equal ends would make the value span zero, and yForValue divides by that span.
  if (value == mMaxValue || !std::isfinite(value)) return false;
  mMinValue = value;
  return true;
}

bool ZQLFrequencyPlotBox::setMaxValue(double value) {
  if (value == mMinValue || !std::isfinite(value)) return false;
  mMaxValue = value;
  return true;
}

bool ZQLFrequencyPlotBox::setValueRange(double minValue, double maxValue) {
  if (minValue == maxValue || !std::isfinite(minValue) || !std::isfinite(maxValue)) return false;
  mMinValue = minValue;
  mMaxValue = maxValue;
  return true;
}

// Keeps the given frame and derives a whole-pixel plot frame that encloses it. The edges are
// rounded outwards: left 10.3 and right 20.2 become 10 and 21, a width of 11.
void ZQLFrequencyPlotBox::setFrame(const QRectF& frame) {
  mFrame = frame;
  const double left = std::floor(frame.left());
  const double top = std::floor(frame.top());
  mPlotFrame = QRectF(left, top, std::ceil(frame.right()) - left, std::ceil(frame.bottom()) - top);
}

void ZQLFrequencyPlotBox::draw(QPainter& painter) const {
  drawBackground(painter);
  drawForground(painter);
}

void ZQLFrequencyPlotBox::drawBackground(QPainter& painter) const {
  drawFrequencyLines(painter);
  drawValueLines(painter);
  drawBox(painter);
}

void ZQLFrequencyPlotBox::drawForground(QPainter& painter) const { drawValueLabels(painter); }

// Lists the grid frequencies as pairs of frequency and decade flag. Lines run in steps of the
// current power of ten: a range of 20 to 20000 Hz gives 20, 30 and so on to 90, then 100, 200 and
// so on. The maximum itself gets no line.
std::vector<std::pair<double, bool>> ZQLFrequencyPlotBox::frequencyLines() const {
  std::vector<std::pair<double, bool>> lines;
  if (!(mMinFrequencyInHz > 0.0)) return lines;
  // Rounds up to a multiple of 10. With a positive minimum the result is at least 10, so the step
  // below is at least 10 too and the loop always advances.
  double f = std::ceil(mMinFrequencyInHz * 0.1) * 10.0;
  if (mMaxFrequencyInHz <= f) return lines;
  auto step = static_cast<int64_t>(std::pow(10.0, std::floor(std::log10(f))));
  do {
    // On reaching ten steps the step grows tenfold: at 100 with step 10 it becomes 100, and 100 /
    // 100 == 1 marks the line as a decade.
    if (f / static_cast<double>(step) >= 10.0) step *= 10;
    lines.emplace_back(f, static_cast<int64_t>(f) / step == 1);
    f += static_cast<double>(step);
  } while (f < mMaxFrequencyInHz);
  return lines;
}

void ZQLFrequencyPlotBox::drawFrequencyLines(QPainter& painter) const {
  const double top = mPlotFrame.top();
  for (const auto& [f, decade] : frequencyLines()) {
    const double x = xForFrequencyInHz(f);
    if (decade) {
      StrokeLine(painter, {x, top}, {x, bottom()}, frequencyDecadeLineStrokeColor, frequencyDecadeLineStrokeWidth);
    } else {
      StrokeLine(painter, {x, top}, {x, bottom()}, frequencyLineStrokeColor, frequencyLineStrokeWidth);
    }
  }
}

void ZQLFrequencyPlotBox::drawValueLines(QPainter& painter) const {
  const double left = mPlotFrame.left();
  const double right = mPlotFrame.left() + mPlotFrame.width();
  for (const auto& [v, decade] : valueLines()) {
    const double y = Snap(yForValue(v));
    if (decade) {
      StrokeLine(painter, {left, y}, {right, y}, frequencyDecadeLineStrokeColor, frequencyDecadeLineStrokeWidth);
    } else {
      StrokeLine(painter, {left, y}, {right, y}, frequencyLineStrokeColor, frequencyLineStrokeWidth);
    }
  }
}

// Keeps labels inside the plot frame by limiting their top edge. The frame's top is applied last,
// so in a frame lower than one label the text starts at the top and runs out at the bottom.
std::vector<ZQLFrequencyPlotBox::Label> ZQLFrequencyPlotBox::drawnValueLabels() const {
  std::vector<Label> labels = valueLabels();
  const double lowest = bottom() - labelHeight();
  for (Label& label : labels) label.top = std::max(mPlotFrame.top(), std::min(label.top, lowest));
  return labels;
}

void ZQLFrequencyPlotBox::drawValueLabels(QPainter& painter) const {
  const std::vector<Label> labels = drawnValueLabels();
  if (labels.empty()) return;
  painter.save();
  painter.setFont(labelFont);
  painter.setPen(labelColor);
  // drawText takes the baseline, while a label stores its top edge, so the ascent is added to
  // convert.
  const double ascent = QFontMetricsF(labelFont).ascent();
  for (const Label& label : labels) {
    painter.drawText(QPointF(mPlotFrame.left(), label.top + ascent), QString::fromStdString(label.text));
  }
  painter.restore();
}

void ZQLFrequencyPlotBox::drawBox(QPainter& painter) const {
  QPainterPath path;
  // The half-unit inset puts a stroke one unit wide wholly inside the frame's outer pixels.
  path.addRect(mPlotFrame.adjusted(0.5, 0.5, -0.5, -0.5));
  painter.strokePath(path, QPen(boxStrokeColor, boxStrokeWidth));
}

double ZQLFrequencyPlotBox::xForFrequencyInHz(double frequencyHz) const {
  // The setters refuse equal frequencies, but two that lie extremely close can still round to the
  // same logarithm, which would divide by zero below.
  if (mMaxFrequencyInHzLog == mMinFrequencyInHzLog) {
    throw ZqException(ZqErrorKind::InvalidInput, "xForFrequencyInHz maxFrequency equal minFrequency");
  }
  // Frequencies outside the range land one unit beyond the nearer edge, so they stay just off the
  // plot however far out they are.
  if (frequencyHz < mMinFrequencyInHz) return mPlotFrame.left() - 1.0;
  if (frequencyHz > mMaxFrequencyInHz) return mPlotFrame.left() + mPlotFrame.width() + 1.0;
  // Position follows the share of decades covered. With 20 to 20000 Hz on a width of 300, 200 Hz
  // is one decade of three and falls 100 from the left.
  return mPlotFrame.left() + (std::log10(frequencyHz) - mMinFrequencyInHzLog) * mPlotFrame.width() /
                                 (mMaxFrequencyInHzLog - mMinFrequencyInHzLog);
}

// Inverse of xForFrequencyInHz inside the frame; outside it the nearer range end is returned. The
// middle of a 20 to 20000 Hz plot is about 632 Hz, the geometric mean.
double ZQLFrequencyPlotBox::frequencyInHzForX(double x) const {
  if (x < mPlotFrame.left()) return mMinFrequencyInHz;
  if (x > mPlotFrame.left() + mPlotFrame.width()) return mMaxFrequencyInHz;
  return std::pow(10.0, mMinFrequencyInHzLog + (mMaxFrequencyInHzLog - mMinFrequencyInHzLog) * (x - mPlotFrame.left()) /
                                                   mPlotFrame.width());
}

double ZQLFrequencyPlotBox::yForValue(double) const { Abstract(); }
double ZQLFrequencyPlotBox::valueForY(double) const { Abstract(); }
void ZQLFrequencyPlotBox::applyDragDelta(double) { Abstract(); }

QPointF ZQLFrequencyPlotBox::pointForFrequency(double frequencyHz, double value) const {
  return {xForFrequencyInHz(frequencyHz), yForValue(value)};
}

double ZQLFrequencyPlotBox::labelHeight() const { return QFontMetricsF(labelFont).height(); }

// Decibels: linear, the minimum on the bottom edge.

double ZQLDecibelFrequencyPlotBox::yForValue(double value) const {
  if (minValue() == maxValue()) {
    throw ZqException(ZqErrorKind::InvalidInput, "yForValue maxFrequency equal minFrequency");
  }
  const QRectF frame = plotFrame();
  // Measured up from the bottom because y grows downwards. With -40 to 40 and a height of 200, the
  // value 0 lies 100 above the bottom. Values beyond the range are not limited and fall outside
  // the frame.
  return bottom() - (value - minValue()) * frame.height() / (maxValue() - minValue());
}

double ZQLDecibelFrequencyPlotBox::valueForY(double y) const {
  const QRectF frame = plotFrame();
  return minValue() + (maxValue() - minValue()) * (bottom() - y) / frame.height();
}

// Shifts the visible range by the dragged share of the height, adding the same amount to both ends
// so the span is kept. On a height of 200 showing -40 to 40, a delta of 50 shifts by 20 to give
// -20 to 60. At a drag limit the shift is cut to what remains.
void ZQLDecibelFrequencyPlotBox::applyDragDelta(double delta) {
  const double min = minValue();
  const double max = maxValue();
  const double height = plotFrame().height();
  if (!(height > 0.0)) return;
  double shift = (max - min) * delta / height;
  if (min + shift < dragMinValue()) shift = dragMinValue() - min;
  if (max + shift > dragMaxValue()) shift = dragMaxValue() - max;
  setValueRange(min + shift, max + shift);
}

std::vector<std::pair<double, bool>> ZQLDecibelFrequencyPlotBox::valueLines() const {
  // Zero is the emphasised line; the others are counted outwards from it, so they fall on
  // multiples of the spacing whatever the range ends are.
  std::vector<std::pair<double, bool>> lines{{0.0, true}};
  const double s = valueLineSpacing();
  if (!(s > 0.0)) return lines;
  for (double v = s; v <= maxValue(); v += s) lines.emplace_back(v, false);
  for (double v = -s; v >= minValue(); v -= s) lines.emplace_back(v, false);
  return lines;
}

std::vector<ZQLFrequencyPlotBox::Label> ZQLDecibelFrequencyPlotBox::valueLabels() const {
  const double h = labelHeight();
  char text[64];
  std::vector<Label> labels;
  const double s = valueLineSpacing();
  if (!(s > 0.0)) {
    std::snprintf(text, sizeof text, "+%.1f dB ", maxValue());
    // Without a spacing, just the two ends are labelled. The top label hangs below its line and
    // the bottom one is raised by its own height, so both sit inside the plot.
    labels.push_back({text, Snap(yForValue(maxValue()))});
    std::snprintf(text, sizeof text, "%.1f dB", minValue());
    labels.push_back({text, Snap(yForValue(minValue())) - h});
    return labels;
  }
  for (const auto& [v, decade] : valueLines()) {
    // The emphasised zero line is drawn without a label.
    if (decade) continue;
    std::snprintf(text, sizeof text, "%.1f", v);
    labels.push_back({text, std::round(Snap(yForValue(v)) - h / 2)});
  }
  return labels;
}

// Pascals: logarithmic, in single precision.

double ZQLPascalFrequencyPlotBox::yForValue(double value) const {
  float lv = std::log10(static_cast<float>(value));
  const float lmin = std::log10(static_cast<float>(minValue()));
  const float lmax = std::log10(static_cast<float>(maxValue()));
  // Zero gives minus infinity and a negative value gives NaN; both are drawn at the bottom edge.
  // Unlike the decibel scale, this one keeps results within the frame.
  if (lv < lmin || !std::isfinite(lv)) lv = lmin;
  if (lv > lmax) lv = lmax;
  const QRectF frame = plotFrame();
  return static_cast<float>(bottom() - (lv - lmin) / (lmax - lmin) * frame.height());
}

double ZQLPascalFrequencyPlotBox::valueForY(double y) const {
  const double lmin = std::log10(minValue());
  const double lmax = std::log10(maxValue());
  const QRectF frame = plotFrame();
  return std::pow(10.0, lmin + (lmax - lmin) * (bottom() - y) / frame.height());
}

// Works in decades, so a drag multiplies both ends by the same factor and keeps their ratio. From
// 0.001 to 1 on a height of 300, a delta of 100 shifts one decade to 0.01 to 10, as far as the
// drag limits allow.
void ZQLPascalFrequencyPlotBox::applyDragDelta(double delta) {
  const double lmin = std::log10(minValue());
  const double lmax = std::log10(maxValue());
  const double height = plotFrame().height();
  if (!(height > 0.0)) return;
  double shift = (lmax - lmin) * delta / height;
  if (lmin + shift < std::log10(dragMinValue())) shift = std::log10(dragMinValue()) - lmin;
  if (lmax + shift > std::log10(dragMaxValue())) shift = std::log10(dragMaxValue()) - lmax;
  setValueRange(std::pow(10.0, lmin + shift), std::pow(10.0, lmax + shift));
}

namespace {

// s times the power of ten at or below the minimum, exact for decades below 1.
double FirstPascalLine(double s, double minValue) {
  // With s = 10 and a minimum of 0.002, the power is 0.001, its reciprocal rounds to 1000 and the
  // result is 0.01. Dividing by a whole number avoids the rounding error that pow leaves in 0.001.
  return s / std::round(1.0 / std::pow(10.0, std::floor(std::log10(minValue))));
}

}  // namespace

std::vector<std::pair<double, bool>> ZQLPascalFrequencyPlotBox::valueLines() const {
  std::vector<std::pair<double, bool>> lines;
  const double s = valueLineSpacing();
  // A factor of 1 or less would never reach the top.
  if (!(s > 1.0)) return lines;
  for (double v = FirstPascalLine(s, minValue()); v <= maxValue(); v *= s) lines.emplace_back(v, false);
  return lines;
}

std::vector<ZQLFrequencyPlotBox::Label> ZQLPascalFrequencyPlotBox::valueLabels() const {
  const double h = labelHeight();
  char text[64];
  std::vector<Label> labels;
  const double s = valueLineSpacing();
  if (!(s > 0.0)) {
    std::snprintf(text, sizeof text, "+%.1f Pa ", maxValue());
    labels.push_back({text, Snap(yForValue(maxValue()))});
    std::snprintf(text, sizeof text, "%.1f Pa", minValue());
    labels.push_back({text, Snap(yForValue(minValue())) - h});
    return labels;
  }
  for (const auto& [v, decade] : valueLines()) {
    // Picks a prefix by size: 20 prints as "20", 0.01 as "10.0m" and 0.0001 as "100.00" with the
    // micro sign. Exactly 1 still counts as milli and prints as "1000.0m".
    if (v > 1.0) {
      std::snprintf(text, sizeof text, "%.0f", v);
    } else if (v >= 0.001) {
      std::snprintf(text, sizeof text, "%.1fm", v * 1000.0);
    } else {
      std::snprintf(text, sizeof text, "%.2f\u00b5", v * 1000000.0);
    }
    // Half the label height is taken off so the text is centred on its line.
    labels.push_back({text, std::round(Snap(yForValue(v)) - h / 2)});
  }
  return labels;
}
