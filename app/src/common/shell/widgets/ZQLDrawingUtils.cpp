/*
 * Draws round dials, glossed windows and tinted image masks, with the geometry worked out in
 * separate functions that need no painter. For a dial, drawDialBackground fits the circle into a
 * rect and returns its radius and centre, which the scale, needle and highlight functions take as
 * parameters. Dial angles are in degrees, clockwise from straight down, so 180 points up. Panel
 * and dial drawing assumes a painter whose y axis grows upwards, while fillImageMask builds its
 * gradient inside an image whose y grows downwards.
 */
#include <shell/widgets/ZQLDrawingUtils.h>

#include <core/view/image/ZqImageUtil.h>

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Hue counts in turns and wraps around, so callers may step below 0: a hue of -0.02 has the floor
// -1 and becomes 0.98.
QColor Hsb(double hue, double saturation, double brightness) {
  return QColor::fromHsvF(static_cast<float>(std::clamp(hue - std::floor(hue), 0.0, 1.0)),
                          static_cast<float>(saturation), static_cast<float>(brightness));
}

// Averages each channel with 1 and keeps the alpha: a red of 0.2 becomes 0.6.
QColor HalfwayToWhite(const QColor& color) {
  return QColor::fromRgbF((color.redF() + 1) / 2, (color.greenF() + 1) / 2, (color.blueF() + 1) / 2, color.alphaF());
}

// The shape filled once more, moved by the offset: a shadow of blur radius 1 or so.
void FillShadow(QPainter& painter, const QPainterPath& path, QPointF offset, const QColor& color) {
  painter.fillPath(path.translated(offset), color);
}

QString Label(double value, bool whole) {
  if (whole) value = std::round(value);
  // %g drops trailing zeros and keeps six significant digits, so 2.50 prints as 2.5 and 1000000 as
  // 1e+06.
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return QString::fromLatin1(text);
}

}  // namespace

// Finds the largest circle that fits once the part below the opening is cut off. With radius r the
// visible dial is r above the centre and k * r below it, so its height is r * (1 + k) and its
// width 2 * r.
ZQLDrawingUtils::Dial ZQLDrawingUtils::dialGeometry(const QRectF& rect, double startAngle, double endAngle) {
  const QRectF inner = rect.adjusted(2, 2, -2, -2);
  const double w = inner.width();
  const double h = inner.height();
  // The larger of the two gaps beside straight down sets the cut, which keeps the dial symmetric:
  // start 45 and end 300 give gaps of 45 and 60, so 60 is used.
  const double opening = std::max(startAngle, 360.0 - endAngle);
  const float k = std::cos(static_cast<float>(opening * kPi / 180.0));
  // Height limits the radius unless the resulting circle would be wider than the rect. For a 100
  // by 100 inner area and an opening of 45, k is about 0.707 and 200 / 1.707 = 117 exceeds 100, so
  // the radius is 50 and the centre lies about 35.4 above the lower edge.
  const double radius = 2 * h / (1 + k) > w ? w / 2 : h / (1 + k);
  return Dial{radius, QPointF(inner.x() + w / 2, inner.y() + k * radius)};
}

// Computes ticks, labels and the red band without painting. The range must hold at least one
// valueStride, because the angle step is the span divided by the number of intervals.
ZQLDrawingUtils::Scale ZQLDrawingUtils::dialScaleGeometry(double startAngle, double endAngle, double radius,
                                                          QPointF center, double startValue, double endValue,
                                                          double redLineValue, double valueStride) {
  Scale scale;
  const double span = endAngle - startAngle;
  const double range = endValue - startValue;
  if (redLineValue < endValue) {
    scale.redBand = true;
    // Converts to degrees counter-clockwise from the positive x axis, with y up. For angles 45 to
    // 315, values 0 to 100 and a red line at 80, the band runs from 225 - 216 = 9 down to 270 -
    // 315 = -45.
    scale.redBandStartDegrees = 270.0 - startAngle - (redLineValue - startValue) * span / range;
    scale.redBandEndDegrees = 270.0 - endAngle;
  }
  const int intervals = static_cast<int>(range / valueStride);
  const double count = intervals;
  scale.intervals = intervals;
  // Minor ticks split an interval into ten parts, or five when space is short. With 5 intervals, a
  // radius of 100 leaves 20 for each and gives 9 ticks; a radius of 40 leaves 8 and gives 4.
  scale.minorTicksPerInterval = radius / count >= 10 ? 9 : 4;
  const double step = span * kPi / 180.0 / count;
  // Sine gives x and cosine gives y, so phi 0 points up and a growing phi turns clockwise when y
  // is up.
  auto tick = [&](double phi, double from, double to) {
    const float s = std::sin(static_cast<float>(phi));
    const float c = std::cos(static_cast<float>(phi));
    return QLineF(center + QPointF(from * s, from * c), center + QPointF(to * s, to * c));
  };
  // Taking off half a turn moves the zero from straight down to straight up: a start of 45 degrees
  // becomes -135, whose sine and cosine are both about -0.707, the lower left.
  double phi = startAngle * kPi / 180.0 - kPi;
  for (int i = 0; i < intervals; ++i) {
    scale.majorTicks.push_back(tick(phi, 0.75 * radius, 0.9 * radius));
    for (int j = 1; j <= scale.minorTicksPerInterval; ++j) {
      scale.minorTicks.push_back(tick(phi + j * step / (scale.minorTicksPerInterval + 1), 0.85 * radius, 0.9 * radius));
    }
    phi += step;
  }
  // The loop draws the tick that opens each interval, and phi has now advanced to the end of the
  // scale, so this closes the last one: 5 intervals have 6 major ticks.
  scale.majorTicks.push_back(tick(phi, 0.75 * radius, 0.9 * radius));
  scale.lineWidth = 0.2f * std::sqrt(static_cast<float>(radius));
  scale.labelFontSize = 0.75f * std::sqrt(static_cast<float>(2 * radius));
  // The tick loop used up phi, so the labels start again from the first angle.
  phi = startAngle * kPi / 180.0 - kPi;
  for (int i = 0; i <= intervals; ++i) {
    const QPointF at = center + QPointF(0.6 * radius * std::sin(static_cast<float>(phi)),
                                        0.6 * radius * std::cos(static_cast<float>(phi)));
    // Scales that start at 1 or more show whole numbers; those that start lower keep their
    // fractions, such as 0.5.
    scale.labels.emplace_back(at, Label(startValue + i * valueStride, startValue >= 1));
    phi += step;
  }
  return scale;
}

// Limits the value, turns it into a dial angle and rotates an upright needle to it. endValue must
// differ from startValue, since the fraction divides by their difference.
ZQLDrawingUtils::Needle ZQLDrawingUtils::dialNeedleGeometry(double startAngle, double endAngle, double radius,
                                                            QPointF center, double startValue, double endValue,
                                                            double value) {
  Needle needle;
  // The needle may overshoot either end by 5% of the range before it is clamped. On a scale of 0
  // to 100, 103 is shown as it is, while 110 becomes 105 and sets the clamped flag.
  const float margin = static_cast<float>(0.05 * (endValue - startValue));
  if (value > endValue + margin) {
    value = endValue + margin;
    needle.clamped = true;
  } else if (value < startValue - margin) {
    value = startValue - margin;
    needle.clamped = true;
  }
  // The margin is rounded to float, so the cap removes any small excess over 1.05 at the upper
  // end.
  const double fraction = std::min((value - startValue) / (endValue - startValue), 1.05);
  needle.dialAngle = startAngle + (endAngle - startAngle) * fraction;
  const double b = 0.2f * std::sqrt(static_cast<float>(2 * radius));
  // The needle points up from the pivot at the origin: a tail of 0.15 radius behind it, a tip at
  // 0.8 radius, and a width narrowing from b to b / 3.
  const QPolygonF upright({QPointF(-b / 2, -0.15 * radius), QPointF(b / 2, -0.15 * radius),
                           QPointF(b / 6, 0.8 * radius), QPointF(-b / 6, 0.8 * radius)});
  // Dial angles grow clockwise while this rotation is counter-clockwise with y up, hence the
  // subtraction. Halfway along a 45 to 315 scale the angle is 180, the turn is 0 and the needle
  // stays upright.
  const double turn = kPi - needle.dialAngle * kPi / 180.0;
  for (const QPointF& p : upright) {
    needle.shape << center + QPointF(p.x() * std::cos(turn) - p.y() * std::sin(turn),
                                     p.x() * std::sin(turn) + p.y() * std::cos(turn));
  }
  return needle;
}

// Both limits are inclusive: a width of 32 gets blur 1, 33 to 64 get blur 4, and wider masks also
// move the shadow by 4 instead of 2.
ZQLDrawingUtils::Shadow ZQLDrawingUtils::maskInnerShadow(double maskWidth) {
  if (maskWidth <= 32) return Shadow{QPointF(0, -2), 1};
  if (maskWidth <= 64) return Shadow{QPointF(0, -2), 4};
  return Shadow{QPointF(0, -4), 4};
}

// Copies the path and closes each open subpath that has segments, so lines (0,0), (10,0), (10,10)
// gain an edge back to (0,0). A path without elements gives nullopt.
std::optional<QPainterPath> ZQLDrawingUtils::newQuartzPath(const QPainterPath& path) {
  if (path.elementCount() == 0) {
    return std::nullopt;
  }
  QPainterPath copy;
  QPointF subpathStart;
  bool drawnInto = false;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element element = path.elementAt(i);
    switch (element.type) {
      case QPainterPath::MoveToElement:
        // A new subpath ends the previous one, which must be closed before moveTo changes the
        // current position. Subpaths that already end at their start, and bare moves, are left
        // alone.
        if (drawnInto && copy.currentPosition() != subpathStart) copy.closeSubpath();
        copy.moveTo(element);
        subpathStart = element;
        drawnInto = false;
        break;
      case QPainterPath::LineToElement:
        copy.lineTo(element);
        drawnInto = true;
        break;
      case QPainterPath::CurveToElement:
        copy.cubicTo(element, path.elementAt(i + 1), path.elementAt(i + 2));
        // A curve takes three elements, its two control points and its end point, so the two just
        // read are skipped.
        i += 2;
        drawnInto = true;
        break;
      default:
        break;
    }
  }
  // No move follows the last subpath, so it is closed here.
  if (drawnInto && copy.currentPosition() != subpathStart) {
    copy.closeSubpath();
  }
  return copy;
}

void ZQLDrawingUtils::drawBevelBackground(QPainter& painter, const QPainterPath& path, const QColor& color) {
  painter.save();
  // y grows upwards here: (0, -1) is below.
  FillShadow(painter, path, QPointF(0, -1), QColor::fromRgbF(1, 1, 1, 0.4f));
  FillShadow(painter, path, QPointF(0, 1), QColor::fromRgbF(0, 0, 0, 0.6f));
  painter.fillPath(path, color);
  painter.restore();
}

void ZQLDrawingUtils::drawReflection(QPainter& painter, double cornerRadius, const QRectF& rect) {
  painter.save();
  QPainterPath clip;
  clip.addRoundedRect(rect, cornerRadius, cornerRadius);
  painter.setClipPath(clip);
  // With y growing upwards, the added half height selects the upper half, and the clip rounds its
  // corners.
  painter.fillRect(QRectF(rect.x(), rect.y() + rect.height() / 2, rect.width(), rect.height() / 2),
                   QColor::fromRgbF(1, 1, 1, 0.15f));
  painter.restore();
}

void ZQLDrawingUtils::drawGradientBackgroundWithCaustic(QPainter& painter, const QColor& tint, double cornerRadius,
                                                        const QRectF& rect) {
  QPainterPath rounded;
  rounded.addRoundedRect(rect, cornerRadius, cornerRadius);
  drawBevelBackground(painter, rounded, Qt::black);
  // Qt reports a hue of -1 for greys, which have none; 0 takes its place, and their saturation of
  // 0 keeps the result grey.
  const double hue = tint.hsvHueF() < 0 ? 0 : tint.hsvHueF();
  const double saturation = tint.hsvSaturationF();
  const QColor c1 = Hsb(hue, saturation, 0.1);
  const QColor c2 = Hsb(hue - 0.02, saturation, 0.2);
  painter.save();
  painter.setClipPath(rounded);
  // C1 + (C2 - C1) t^2 from the top (t = 0) to the bottom (t = 1).
  QLinearGradient shading(QPointF(rect.x(), rect.y() + rect.height()), QPointF(rect.x(), rect.y()));
  // Gradients blend linearly between stops, so nine stops approximate the square curve: at t = 0.5
  // only a quarter of the way to c2 is reached.
  for (int i = 0; i <= 8; ++i) {
    const double t = i / 8.0;
    const double q = t * t;
    shading.setColorAt(
        t, QColor::fromRgbF(c1.redF() + (c2.redF() - c1.redF()) * q, c1.greenF() + (c2.greenF() - c1.greenF()) * q,
                            c1.blueF() + (c2.blueF() - c1.blueF()) * q, 1.0f));
  }
  painter.fillRect(rect, shading);
  painter.restore();
  painter.save();
  QPainterPath ring;
  // Grown by 2 and stroked 4 wide, the ring has its inner edge on the rect's edge. Moved down by
  // 1, it darkens a strip 1 high inside the top.
  ring.addRoundedRect(rect.adjusted(-2, -2, 2, 2), cornerRadius + 2, cornerRadius + 2);
  painter.strokePath(ring.translated(0, -1), QPen(QColor::fromRgbF(0, 0, 0, 0.9f), 4));
  painter.restore();
}

void ZQLDrawingUtils::drawGlossedDisplayWindow(QPainter& painter, const QColor& tint, double cornerRadius,
                                               const QRectF& rect) {
  // The background goes first and the reflection on top, inset by 2 more so that a rim of the
  // background stays without gloss.
  drawGradientBackgroundWithCaustic(painter, tint, cornerRadius - 1, rect.adjusted(1, 1, -1, -1));
  drawReflection(painter, cornerRadius - 1, rect.adjusted(3, 3, -3, -3));
}

// Paints the dial's face and returns the geometry, so that scale and needle can be drawn on the
// same circle.
ZQLDrawingUtils::Dial ZQLDrawingUtils::drawDialBackground(QPainter& painter, const QColor& tint, const QRectF& rect,
                                                          double startAngle, double endAngle) {
  const Dial dial = dialGeometry(rect, startAngle, endAngle);
  // This must stay the same as the opening in dialGeometry, or the flat edge would no longer match
  // the centre and radius computed there.
  const double opening = std::max(startAngle, 360.0 - endAngle);
  const QRectF circle(dial.center.x() - dial.radius, dial.center.y() - dial.radius, 2 * dial.radius, 2 * dial.radius);
  QPainterPath path;
  // Qt's arcs run counter-clockwise for positive spans in y-down coordinates; here y is up.
  const double from = opening - 90;
  const double to = 270 - opening;
  path.arcMoveTo(circle, -from);
  path.arcTo(circle, -from, -(to - from));
  path.closeSubpath();
  drawBevelBackground(painter, path, Qt::black);
  const double hue = tint.hsvHueF() < 0 ? 0 : tint.hsvHueF();
  const double saturation = tint.hsvSaturationF();
  QRadialGradient gradient(dial.center, dial.radius);
  gradient.setColorAt(0.1, Hsb(hue - 0.02, saturation, 0.2));
  gradient.setColorAt(0.8, Hsb(hue, saturation, 0.05));
  gradient.setColorAt(1.0, Hsb(hue, saturation, 0.1));
  painter.fillPath(path, gradient);
  return dial;
}

void ZQLDrawingUtils::drawDialScale(QPainter& painter, const QColor& scaleColor, const QColor& redColor,
                                    double startAngle, double endAngle, double radius, QPointF center,
                                    double startValue, double endValue, double redLineValue, double valueStride) {
  const Scale scale =
      dialScaleGeometry(startAngle, endAngle, radius, center, startValue, endValue, redLineValue, valueStride);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (scale.redBand) {
    QPainterPath band;
    const QRectF outer(center.x() - 0.9 * radius, center.y() - 0.9 * radius, 1.8 * radius, 1.8 * radius);
    const QRectF inner(center.x() - 0.8 * radius, center.y() - 0.8 * radius, 1.6 * radius, 1.6 * radius);
    const double sweep = scale.redBandEndDegrees - scale.redBandStartDegrees;
    // Follows the inner arc to the end of the scale and the outer arc back, hence the opposite
    // sweeps; arcTo joins them with a straight line. The band fills 0.8 to 0.9 of the radius.
    band.arcMoveTo(inner, -scale.redBandStartDegrees);
    band.arcTo(inner, -scale.redBandStartDegrees, -sweep);
    band.arcTo(outer, -scale.redBandEndDegrees, sweep);
    band.closeSubpath();
    painter.fillPath(band, redColor);
  }
  painter.setPen(QPen(HalfwayToWhite(scaleColor), scale.lineWidth * 2));
  painter.setPen(QPen(scaleColor, scale.lineWidth));
  for (const QLineF& line : scale.majorTicks) painter.drawLine(line);
  for (const QLineF& line : scale.minorTicks) painter.drawLine(line);
  QFont font("LucidaGrande");
  font.setPointSizeF(scale.labelFontSize);
  painter.setFont(font);
  for (const auto& [at, text] : scale.labels) {
    // Text upright although y grows upwards here.
    painter.save();
    painter.translate(at);
    painter.scale(1, -1);
    painter.drawText(QRectF(-50, -20, 100, 40), Qt::AlignCenter, text);
    painter.restore();
  }
  painter.restore();
}

void ZQLDrawingUtils::drawDialNeedle(QPainter& painter, const QColor& color, double startAngle, double endAngle,
                                     double radius, QPointF center, double startValue, double endValue, double value) {
  const Needle needle = dialNeedleGeometry(startAngle, endAngle, radius, center, startValue, endValue, value);
  // A clamped needle turns red whatever colour was passed, showing that the value lies beyond the
  // scale's margin.
  const QColor fill = needle.clamped ? QColor(Qt::red) : color;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addPolygon(needle.shape);
  shape.closeSubpath();
  painter.fillPath(shape, HalfwayToWhite(fill).darker(150));
  painter.fillPath(shape, fill);
  painter.restore();
}

// Lays a faint white cap over the upper part of the dial: the arc runs from right to left over the
// top, and the curve back rises to 0.225 radius above the centre at its middle.
void ZQLDrawingUtils::drawDialHiglight(QPainter& painter, double radius, QPointF center) {
  const double r = 0.95 * radius;
  QPainterPath path;
  const QRectF circle(center.x() - r, center.y() - r, 2 * r, 2 * r);
  path.arcMoveTo(circle, 0);
  path.arcTo(circle, 0, -180);
  path.cubicTo(QPointF(center.x() - 0.7 * radius, center.y() + 0.3 * radius),
               QPointF(center.x() + 0.7 * radius, center.y() + 0.3 * radius), QPointF(center.x() + r, center.y()));
  painter.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.1f));
}

// Colours the mask's shape with a gradient and draws it at its pixel size, one unit per pixel, at
// a position rounded to whole units.
void ZQLDrawingUtils::fillImageMask(QPainter& painter, const QImage& mask, QPointF point, const QColor& gradientStart,
                                    const QColor& gradientEnd, double alpha, double gradientAngle, bool etchedLook,
                                    float glowRadius) {
  const QRectF target(std::round(point.x()), std::round(point.y()), mask.width(), mask.height());
  QImage filled(mask.size(), QImage::Format_ARGB32_Premultiplied);
  filled.fill(Qt::transparent);
  {
    // The inner block ends this painter before the finished image is drawn with the other one.
    QPainter fill(&filled);
    const double angle = gradientAngle * kPi / 180.0;
    const QPointF middle(mask.width() / 2.0, mask.height() / 2.0);
    // The sine is negated because image y grows downwards: at 90 degrees gradientStart is at the
    // bottom and gradientEnd at the top, at 0 they run from left to right.
    const QPointF along(std::cos(angle) * mask.width() / 2.0, -std::sin(angle) * mask.height() / 2.0);
    QLinearGradient gradient(middle - along, middle + along);
    gradient.setColorAt(0, gradientStart);
    gradient.setColorAt(1, gradientEnd);
    fill.fillRect(filled.rect(), gradient);
    // DestinationIn keeps the gradient only in proportion to the mask's alpha, so the mask's own
    // colours do not matter.
    fill.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    fill.drawImage(0, 0, mask);
  }
  painter.save();
  painter.setOpacity(alpha);
  // The etched layer must come before the filled image to lie beneath it. A positive glowRadius
  // turns it off.
  if (etchedLook && glowRadius <= 0) {
    const Shadow shadow = maskInnerShadow(mask.width());
    QImage inner = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    inner.invertPixels(QImage::InvertRgba);
    painter.drawImage(target.translated(shadow.offset), inner);
  }
  painter.drawImage(target, filled);
  painter.restore();
}

// Returns the first candidate file that loads. If none does, a modal alert is shown and the
// application is asked to quit.
QImage ZQLDrawingUtils::loadImageIgnoringDpi(const QString& name) {
  for (const auto& candidate : ZqImageUtil::CandidateFiles(name.toStdString(), false)) {
    QImage image(QString::fromStdString(candidate.string()));
    if (!image.isNull()) {
      // With a ratio of 1 the image's size in points equals its size in pixels, whatever density
      // the file declares.
      image.setDevicePixelRatio(1.0);
      return image;
    }
  }
  QMessageBox alert;
  alert.setText("Failed to load required graphics");
  alert.setInformativeText(QString("Could not load image named '%1'. If this error persists, contact the support "
                                   "team.\n\nThe application will now terminate.")
                               .arg(name));
  alert.addButton("Ok", QMessageBox::AcceptRole);
  alert.exec();
  // exit only tells the event loop to stop and then returns, so the caller still receives a null
  // image.
  QApplication::exit(1);
  return QImage();
}

// At a display scale of 2, 100 by 50 pixels become 50 by 25 points.
QSizeF ZQLDrawingUtils::calculatePointSizeForPixelSize(QSizeF pixels) { return pixels / displayScale(); }

// Uses the primary screen's ratio, whichever screen a window is on, and 1 when there is no screen.
float ZQLDrawingUtils::displayScale() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen == nullptr ? 1.0f : static_cast<float>(screen->devicePixelRatio());
}
