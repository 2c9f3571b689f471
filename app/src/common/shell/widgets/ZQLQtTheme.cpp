#include <shell/widgets/ZQLQtTheme.h>

#include <QGuiApplication>

namespace ZQLQtTheme {

QColor Color(const ZQLColor& color) { return QColor::fromRgbF(color.red, color.green, color.blue, color.alpha); }

QLinearGradient Gradient(const ZQLGradient& gradient, QPointF start, QPointF end) {
  QLinearGradient linear(start, end);
  linear.setColorAt(0.0, Color(gradient.start));
  linear.setColorAt(1.0, Color(gradient.end));
  return linear;
}

QFont Font(const ZQLFont& font) {
  QFont made = QGuiApplication::font();
  made.setPointSizeF(font.pointSize);
  made.setBold(font.bold);
  return made;
}

}  // namespace ZQLQtTheme
