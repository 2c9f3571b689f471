#pragma once

#include <shell/theme/ZQLColor.h>

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPointF>

// The theme's values as Qt draws them.
namespace ZQLQtTheme {

QColor Color(const ZQLColor& color);
// From the start point (first colour) to the end point (second colour).
QLinearGradient Gradient(const ZQLGradient& gradient, QPointF start, QPointF end);
QFont Font(const ZQLFont& font);

}  // namespace ZQLQtTheme
