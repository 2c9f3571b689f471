/*
 * Draws a time scale whose tick spacing adapts to the zoom. The setters and resizeEvent lead to
 * refreshView, which turns the time range, the visible part of it and the width into a list of
 * ticks; paintEvent only draws that list. Changes to the inputs therefore have to go through
 * refreshView to show. No ticks are made until setTimestart has supplied both times.
 */
#include <shell/timeline/ZQLTimeRuler.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <zqf/error/ZqException.h>
#include <zqf/time/ZqTimestamp.h>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <array>
#include <cmath>
#include <string>

namespace {

// The same strides in seconds and in milliseconds, matched by index, so a change to one table
// needs the same change in the other. Each stride is a multiple of the one before it, which
// getTimeStrideForTime relies on.
constexpr std::array<double, ZQLTimeRuler::kStrideCount> kStrideSeconds{0.001, 0.01, 0.1,  1,     15,
                                                                        60,    900,  3600, 10800, 86400};
constexpr std::array<int64_t, ZQLTimeRuler::kStrideCount> kStrideMs{1,     10,     100,     1000,     15000,
                                                                    60000, 900000, 3600000, 10800000, 86400000};
// The usable width leaves room for the last label.
constexpr double kRightMargin = 14;

}  // namespace

ZQLTimeRuler::ZQLTimeRuler(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {}

void ZQLTimeRuler::setTimestart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) {
  mStartTime = start;
  mEndTime = end;
  refreshView();
}

// The bounds are fractions of the whole duration, so 0.25 to 0.5 shows its second quarter. The
// test also rejects NaN, for which both comparisons are false, and throws before anything is
// stored. A start above the end is accepted but yields no ticks.
void ZQLTimeRuler::setStartSelection(double start, double end) {
  if (!(start < end || start > end)) {
    throw ZqException(
        ZqErrorKind::InvalidInput,
        "-[ZQLTimeRuler setStartSelection:endSelection:] crashes where starttime equal endtime. This will "
        "cause crashes later on and is invalid data. ");
  }
  mSelectionStart = start;
  mSelectionEnd = end;
  refreshView();
}

void ZQLTimeRuler::setTimeRulerPresentation(int presentation) {
  mPresentation = presentation;
  refreshView();
}

QString ZQLTimeRuler::formatTime(double secondsSince1970) const {
  // Whole milliseconds, so that a tick time a hair below its millisecond keeps its label.
  const auto ms = static_cast<long long>(std::llround(secondsSince1970 * 1000.0));
  const ZqTimestamp stamp(ms * 1'000'000LL);
  const std::string text = stamp.GetFormattedString(3, mPresentation == 1, false);
  // "YYYY/MM/DD HH:MM:SS.fff": the time of day.
  return QString::fromStdString(text.size() > 11 ? text.substr(11) : text);
}

QSizeF ZQLTimeRuler::measureTimeString(const QString& text) const {
  // Must be the font that paintEvent sets, or the label frames would not fit the text.
  const QFontMetricsF metrics(ZQLQtTheme::Font(mTheme.sensorViewTextFont()));
  return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

// Picks the finest stride that still leaves enough room, given the points per second. Down to the
// one-second stride the ticks stay more than 8 points apart; from 15 seconds on the gaps are
// wider. At exactly 8 points per second the test for one second fails, and 15-second ticks 120
// points apart are chosen.
int ZQLTimeRuler::getTimeStrideFor(double p) {
  if (p > 8000) return 0;
  if (p > 800) return 1;
  if (p > 80) return 2;
  if (p > 8) return 3;
  if (p > 1.6) return 4;
  if (p > 0.24) return 5;
  if (p > 0.064) return 6;
  if (p > 0.016) return 7;
  if (p > 0.0056) return 8;
  return 9;
}

double ZQLTimeRuler::getFactorFor(int strideIndex) {
  return kStrideSeconds[static_cast<std::size_t>(std::clamp(strideIndex, 0, kStrideCount - 1))];
}

// Finds the largest stride that divides the time, searching from a day downwards: 60000 ms gives
// index 5, one minute, although 15 s and 1 s divide it too. Index 0 needs no test, as one
// millisecond divides every value.
int ZQLTimeRuler::getTimeStrideForTime(int64_t timeMs) {
  for (int index = kStrideCount - 1; index > 0; --index) {
    if (timeMs % kStrideMs[static_cast<std::size_t>(index)] == 0) {
      return index;
    }
  }
  return 0;
}

void ZQLTimeRuler::resizeEvent(QResizeEvent*) { refreshView(); }

void ZQLTimeRuler::refreshView() {
  mTicks.clear();
  if (mStartTime && mEndTime) {
    const double duration = mEndTime->timeIntervalSinceTimestamp(*mStartTime);
    // Presentation 2 counts from zero instead of from the start time, so its ticks fall on round
    // elapsed times.
    const double base = mPresentation == 2 ? 0.0 : mStartTime->date();
    const double visibleStart = base + mSelectionStart * duration;
    const double usable = width() - kRightMargin;
    const double pointsPerSecond = usable / (duration * (mSelectionEnd - mSelectionStart));
    // Turns away an empty duration, which divides by zero, as well as a reversed selection or a
    // widget narrower than the margin, which give a negative scale. The loop below needs a
    // positive step to end.
    if (std::isfinite(pointsPerSecond) && pointsPerSecond > 0) {
      const int index = getTimeStrideFor(pointsPerSecond);
      const double step = getFactorFor(index);
      // The first multiple of the stride at or after the left edge. With 100.3 s at the edge and a
      // stride of 1 s this is 101 s, placed 0.7 s worth of points to the right. Ticks thus stay on
      // round times while the view scrolls.
      const double first = std::ceil(visibleStart / step) * step;
      double x = (first - visibleStart) * pointsPerSecond;
      double timeMs = first * 1000;
      while (x < usable) {
        drawLayerAtPoint(x, 1, index, timeMs);
        x += pointsPerSecond * step;
        timeMs += step * 1000;
      }
    }
  }
  update();
}

// Records a tick and paints nothing. The y given here and the label frame count upwards from the
// bottom edge; paintEvent turns them over.
void ZQLTimeRuler::drawLayerAtPoint(double x, double y, int strideIndex, double timeMs) {
  Tick tick;
  tick.x = std::round(x);
  tick.strideIndex = strideIndex;
  tick.timeMs = static_cast<int64_t>(std::llround(timeMs));
  // A tick is major if a coarser stride also divides its time. At one-second ticks, 15000 ms
  // belongs to the 15 s stride and gets a label, while 16000 ms stays minor. The comparison needs
  // the rounded milliseconds, since the running sum in refreshView may drift slightly.
  tick.major = getTimeStrideForTime(tick.timeMs) != strideIndex;
  if (tick.major) {
    tick.label = formatTime(static_cast<double>(tick.timeMs) * 0.001);
    const QSizeF size = measureTimeString(tick.label);
    tick.labelFrame = QRectF(tick.x - size.width() / 2, std::round(y) + 10, size.width(), size.height());
  }
  mTicks.push_back(std::move(tick));
}

void ZQLTimeRuler::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double h = height();
  const double w = width();
  QLinearGradient background(0, 0, 0, h);
  background.setColorAt(0, ZQLQtTheme::Color(mTheme.timelineRulerTopColor()));
  background.setColorAt(1, ZQLQtTheme::Color(mTheme.timelineRulerBottomColor()));
  painter.fillRect(rect(), background);
  painter.fillRect(QRectF(0, h - 1, w, 1), ZQLQtTheme::Color(mTheme.timelineRulerBottomLineColor()));
  painter.fillRect(QRectF(0, 0, w, 1), ZQLQtTheme::Color(mTheme.timelineRulerTopLineColor()));
  painter.setFont(ZQLQtTheme::Font(mTheme.sensorViewTextFont()));
  const QColor major = ZQLQtTheme::Color(mTheme.timelineRulerMajorTickColor());
  const QColor minor = ZQLQtTheme::Color(mTheme.timelineRulerMinorTickColor());
  painter.setPen(ZQLQtTheme::Color(mTheme.sensorViewTextColor()));
  for (const Tick& tick : mTicks) {
    const double tickHeight = tick.major ? 8 : 4;
    // Unflipped y: the tick stands on the bottom line.
    painter.fillRect(QRectF(tick.x, h - 1 - tickHeight, 1, tickHeight), tick.major ? major : minor);
    if (tick.major) {
      const QRectF frame = tick.labelFrame;
      // Turns the frame's upward y into Qt's downward one: in a ruler 30 high, a frame at 11 with
      // height 12 has its top at 30 - 11 - 12 = 7.
      painter.drawText(QRectF(frame.x(), h - frame.y() - frame.height(), frame.width(), frame.height()),
                       Qt::AlignCenter, tick.label);
    }
  }
}
