#pragma once

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

// Drawing shared by the custom views: the bevelled background and the reflection of the time
// display, a glossy display background, the round gauge of the sensor view (dial background,
// scale, needle, highlight), gradient-filled icon masks, the display scale and images at pixel
// size. Every operation draws into the painter in the painter's coordinates, which the caller
// sets up with y growing upwards (as the gauge's geometry is defined); arc angles are degrees
// counter-clockwise from the positive x axis.
//
// Dial angles: a dial angle (degrees) is measured clockwise from straight down, so 180 points
// straight up; the point at radius r from the centre (cx, cy) is (cx - r sin, cy - r cos).
class ZQLDrawingUtils {
 public:
  struct Dial {
    double radius = 0;
    QPointF center;
  };
  struct Scale {
    int intervals = 0;  // major intervals
    int minorTicksPerInterval = 0;
    std::vector<QLineF> majorTicks;
    std::vector<QLineF> minorTicks;
    std::vector<std::pair<QPointF, QString>> labels;  // centre and text
    bool redBand = false;
    double redBandStartDegrees = 0;  // arc angles
    double redBandEndDegrees = 0;
    double lineWidth = 0;
    double labelFontSize = 0;
  };
  struct Needle {
    QPolygonF shape;
    bool clamped = false;  // beyond the margin: drawn red
    double dialAngle = 0;
  };
  struct Shadow {
    QPointF offset;
    double blurRadius = 0;
    bool operator==(const Shadow&) const = default;
  };

  // The dial that fits the rectangle (inset by 2) for a scale from startAngle to endAngle.
  static Dial dialGeometry(const QRectF& rect, double startAngle, double endAngle);
  static Scale dialScaleGeometry(double startAngle, double endAngle, double radius, QPointF center, double startValue,
                                 double endValue, double redLineValue, double valueStride);
  static Needle dialNeedleGeometry(double startAngle, double endAngle, double radius, QPointF center, double startValue,
                                   double endValue, double value);
  // The inner shadow of an etched mask without glow, by the mask's width in points.
  static Shadow maskInnerShadow(double maskWidth);
  // A closed copy of the path (a subpath drawn into is closed at the end); none for an empty one.
  static std::optional<QPainterPath> newQuartzPath(const QPainterPath& path);

  static void drawBevelBackground(QPainter& painter, const QPainterPath& path, const QColor& color);
  static void drawReflection(QPainter& painter, double cornerRadius, const QRectF& rect);
  static void drawGradientBackgroundWithCaustic(QPainter& painter, const QColor& tint, double cornerRadius,
                                                const QRectF& rect);
  static void drawGlossedDisplayWindow(QPainter& painter, const QColor& tint, double cornerRadius, const QRectF& rect);
  static Dial drawDialBackground(QPainter& painter, const QColor& tint, const QRectF& rect, double startAngle,
                                 double endAngle);
  static void drawDialScale(QPainter& painter, const QColor& scaleColor, const QColor& redColor, double startAngle,
                            double endAngle, double radius, QPointF center, double startValue, double endValue,
                            double redLineValue, double valueStride);
  static void drawDialNeedle(QPainter& painter, const QColor& color, double startAngle, double endAngle, double radius,
                             QPointF center, double startValue, double endValue, double value);
  static void drawDialHiglight(QPainter& painter, double radius, QPointF center);
  static void fillImageMask(QPainter& painter, const QImage& mask, QPointF point, const QColor& gradientStart,
                            const QColor& gradientEnd, double alpha, double gradientAngle, bool etchedLook,
                            float glowRadius);
  // The named image of the application's resources sized to its pixels; a missing one ends the
  // application after an alert.
  static QImage loadImageIgnoringDpi(const QString& name);
  static QSizeF calculatePointSizeForPixelSize(QSizeF pixels);
  // The main screen's scale factor, 1 without one.
  static float displayScale();
};
