/*
 * Turns the theme's colours, gradients and fonts into their Qt counterparts and builds a whole
 * palette from a theme. The functions keep no state, and Color() is the one conversion that the
 * gradients and the palette go through. Fonts and palettes start as copies of the application's
 * current ones, so whatever is not set here keeps the application's value.
 */
#include <shell/widgets/ZQLQtTheme.h>

#include <shell/theme/ZQLAppTheme.h>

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

QPalette Palette(const ZQLAppTheme& theme) {
  QPalette palette = QGuiApplication::palette();
  const QColor background = Color(theme.zqlViewBackgroundColor());
  const QColor button = Color(theme.buttonBarBottomColor());
  palette.setColor(QPalette::Window, background);
  palette.setColor(QPalette::Base, Color(theme.zqlViewBackgroundColor().Darken(0.4)));
  palette.setColor(QPalette::AlternateBase, background);
  palette.setColor(QPalette::Button, button);
  palette.setColor(QPalette::Light, Color(theme.zqlViewBorderColor()));
  // The factors are percentages of the colour's HSV value: for a button of value 208, darker(130)
  // gives 160 and darker(160) gives 130.
  palette.setColor(QPalette::Midlight, button.lighter(120));
  palette.setColor(QPalette::Mid, button.darker(130));
  palette.setColor(QPalette::Dark, button.darker(160));
  palette.setColor(QPalette::Shadow, Qt::black);
  palette.setColor(QPalette::Highlight, Color(theme.timeViewTintColor()));
  palette.setColor(QPalette::HighlightedText, Qt::black);
  // The setColor() calls without a group set all three groups at once; the text roles need them
  // apart so that disabled text turns grey.
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Active, role, Qt::white);
    palette.setColor(QPalette::Inactive, role, Qt::white);
    palette.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
  }
  return palette;
}

}  // namespace ZQLQtTheme
