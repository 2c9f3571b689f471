#pragma once

#include <shell/theme/ZQLColor.h>

class ZQLAppTheme;

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPalette>
#include <QPointF>

// The theme's values as Qt draws them.
namespace ZQLQtTheme {

QColor Color(const ZQLColor& color);
// From the start point (first colour) to the end point (second colour).
QLinearGradient Gradient(const ZQLGradient& gradient, QPointF start, QPointF end);
QFont Font(const ZQLFont& font);
// Light text on the theme's dark view background, buttons in the button bar's colour: for
// panels of standard widgets inside the window's dark views.
QPalette Palette(const ZQLAppTheme& theme);

}  // namespace ZQLQtTheme
