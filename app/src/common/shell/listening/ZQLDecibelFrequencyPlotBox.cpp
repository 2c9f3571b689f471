/*
 * Maps frequencies to x on a logarithmic scale and values to y on a linear one, in both
 * directions, and draws the grid and the two range labels. The mappings use mPlotFrame, the frame
 * rounded to whole units, so the frame has to be set before they are used.
 */
#include <shell/listening/ZQLDecibelFrequencyPlotBox.h>

#include <zqf/error/ZqException.h>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <cstdio>

void ZQLDecibelFrequencyPlotBox::setFrame(const QRectF& frame) {
  mFrame = frame;
  // Edges are rounded, not the size: 10.4 to 20.6 becomes 10 to 21, so neighbours that share an
  // edge still do.
  const double left = std::round(frame.left());
  const double top = std::round(frame.top());
  mPlotFrame = QRectF(left, top, std::round(frame.right()) - left, std::round(frame.bottom()) - top);
}

void ZQLDecibelFrequencyPlotBox::setFrequencyRange(double minHz, double maxHz) {
  mMinFrequencyHz = minHz;
  mMaxFrequencyHz = maxHz;
}

double ZQLDecibelFrequencyPlotBox::xForFrequencyInHz(double frequencyHz) const {
  // With two comparisons NaN limits throw as well; equal limits would make span 0.
  if (!(mMaxFrequencyHz < mMinFrequencyHz || mMaxFrequencyHz > mMinFrequencyHz)) {
    throw ZqException(ZqErrorKind::InvalidInput, "xForFrequencyInHz maxFrequency equal minFrequency");
  }
  if (frequencyHz < mMinFrequencyHz) return mPlotFrame.left() - 1.0;
  if (frequencyHz > mMaxFrequencyHz) return mPlotFrame.right() + 1.0;
  const double low = std::log10(mMinFrequencyHz);
  const double span = std::log10(mMaxFrequencyHz) - low;
  // With 20 to 20000 Hz, span is 3 and 200 Hz lies a third of the way across.
  return mPlotFrame.left() + (std::log10(frequencyHz) - low) / span * mPlotFrame.width();
}

double ZQLDecibelFrequencyPlotBox::frequencyInHzForX(double x) const {
  if (x <= mPlotFrame.left()) return mMinFrequencyHz;
  if (x >= mPlotFrame.right()) return mMaxFrequencyHz;
  const double low = std::log10(mMinFrequencyHz);
  const double span = std::log10(mMaxFrequencyHz) - low;
  return std::pow(10.0, low + (x - mPlotFrame.left()) / mPlotFrame.width() * span);
}

double ZQLDecibelFrequencyPlotBox::yForValue(double value) const {
  // y grows downwards, so the minimum sits at the bottom; values outside the range are not clamped
  // and fall outside the frame.
  return mPlotFrame.bottom() - (value - mMinValue) / (mMaxValue - mMinValue) * mPlotFrame.height();
}

double ZQLDecibelFrequencyPlotBox::valueForY(double y) const {
  return mMinValue + (mPlotFrame.bottom() - y) / mPlotFrame.height() * (mMaxValue - mMinValue);
}

QPointF ZQLDecibelFrequencyPlotBox::pointForFrequency(double frequencyHz, double value) const {
  return {xForFrequencyInHz(frequencyHz), yForValue(value)};
}

void ZQLDecibelFrequencyPlotBox::draw(QPainter& painter) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPen decade(QColor::fromRgbF(1, 1, 1, 0.3), 1.0);
  const QPen other(QColor::fromRgbF(1, 1, 1, 0.2), 0.5);
  // Starts at the power of ten at or below the minimum: 20 Hz starts at 10 and draws its first
  // line at step 2. Step 10 would repeat the next decade's first line. The minimum must be above
  // 0, since a power of 0 would stay 0 when multiplied.
  for (double power = std::pow(10.0, std::floor(std::log10(mMinFrequencyHz))); power <= mMaxFrequencyHz;
       power *= 10.0) {
    for (int step = 1; step <= 9; ++step) {
      const double frequency = power * step;
      if (frequency < mMinFrequencyHz || frequency > mMaxFrequencyHz) continue;
      const double x = xForFrequencyInHz(frequency);
      painter.setPen(step == 1 ? decade : other);
      painter.drawLine(QPointF(x, mPlotFrame.top()), QPointF(x, mPlotFrame.bottom()));
    }
  }
  if (mMinValue < 0.0 && mMaxValue > 0.0) {
    painter.setPen(decade);
    const double y = yForValue(0.0);
    painter.drawLine(QPointF(mPlotFrame.left(), y), QPointF(mPlotFrame.right(), y));
  }
  QFont font("Lucida Grande");
  font.setPointSizeF(9);
  painter.setFont(font);
  painter.setPen(Qt::white);
  const QFontMetricsF metrics(font);
  char text[64];
  std::snprintf(text, sizeof text, "+%.1f dB ", mMaxValue);
  // drawText takes the baseline, so ascent and descent keep the text within the frame.
  painter.drawText(QPointF(mPlotFrame.left() + 2, mPlotFrame.top() + metrics.ascent()), text);
  std::snprintf(text, sizeof text, "%.1f dB", mMinValue);
  painter.drawText(QPointF(mPlotFrame.left() + 2, mPlotFrame.bottom() - metrics.descent()), text);
  painter.restore();
}
