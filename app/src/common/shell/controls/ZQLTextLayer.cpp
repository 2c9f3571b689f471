#include <shell/controls/ZQLTextLayer.h>

#include <shell/widgets/ZQLQtTheme.h>

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

ZQLTextLayer::ZQLTextLayer(QWidget* parent) : QWidget(parent) {
  QFont font("DejaVu Sans");
  font.setPointSizeF(12);
  setFont(font);
  setAttribute(Qt::WA_TranslucentBackground);
  // Only later changes count as redraw requests.
  mRedisplayRequests = 0;
}

void ZQLTextLayer::setNeedsDisplay() {
  ++mRedisplayRequests;
  update();
}

void ZQLTextLayer::setString(std::optional<QString> text) {
  if (text == mString) {
    return;
  }
  mString = std::move(text);
  setNeedsDisplay();
}

void ZQLTextLayer::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    setNeedsDisplay();
  }
  QWidget::changeEvent(event);
}

void ZQLTextLayer::setFontColor(const QColor& color) {
  mFontColor = color;
  setNeedsDisplay();
}

QSizeF ZQLTextLayer::textSize() const {
  const QFontMetricsF metrics(font());
  return QSizeF(metrics.horizontalAdvance(mString.value_or(QString())), metrics.height());
}

void ZQLTextLayer::sizeBoundsToText(double horizontalPadding, double verticalPadding) {
  mTopTextPadding = verticalPadding;
  mLeadingTextPadding = horizontalPadding;
  const QSizeF text = textSize();
  const QRectF bounds(-horizontalPadding, -verticalPadding, text.width() + 2 * horizontalPadding,
                      text.height() + 2 * verticalPadding);
  resize(bounds.toAlignedRect().size());
}

QRectF ZQLTextLayer::textRect() const {
  const QSizeF text = textSize();
  return QRectF(mLeadingTextPadding, mTopTextPadding, text.width(), text.height()).toAlignedRect();
}

void ZQLTextLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  QPainterPath background;
  background.addRoundedRect(bounds, mCornerRadius, mCornerRadius);
  if (mBackgroundGradient) {
    // The gradient runs along the angle (counter-clockwise from the x axis) through the centre.
    const double radians = mGradientAngle * std::numbers::pi / 180.0;
    const QPointF direction(std::cos(radians), -std::sin(radians));
    const double half = (std::abs(direction.x()) * bounds.width() + std::abs(direction.y()) * bounds.height()) / 2.0;
    const QPointF center = bounds.center();
    painter.fillPath(background,
                     ZQLQtTheme::Gradient(*mBackgroundGradient, center - direction * half, center + direction * half));
  } else {
    painter.fillPath(background, mBackgroundColor);
  }
  painter.setFont(font());
  painter.setPen(mFontColor);
  painter.drawText(textRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, mString.value_or(QString()));
}
