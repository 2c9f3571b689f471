/*
 * Draws the single segments of a segmented control and finds the one under the pointer. The cell
 * keeps the two icon gradients and the highlighted segment; the rest it asks of the control passed
 * to each call. trackMouse() sets the highlight that the control reads when painting, and
 * drawSegment() draws an icon or, if there is none, a label. Drawing can change the control, as it
 * swaps an icon for its selected or unselected counterpart.
 */
#include <shell/controls/ZQLSegmentedCell.h>

#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLDrawingUtils.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

ZQLSegmentedCell::ZQLSegmentedCell() { loadTheme(); }

// Reads the theme that is current at the call and does not repaint.
void ZQLSegmentedCell::loadTheme() {
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  mOffGradient = theme.segmentedControlButtonIconGradient();
  mOnGradient = theme.segmentedControlButtonSelectedIconGradient();
}

void ZQLSegmentedCell::trackMouse(QPointF point, const QRectF& frame, const ZQLSegmentedControl& control) {
  // Stays -1 if the point hits no segment, a disabled one or one with a menu, so such a press
  // highlights nothing.
  mHighlightedSegment = -1;
  const int count = control.segmentCount();
  if (count > 0 && frame.x() < frame.width()) {
    const double width = frame.width() / count;
    double x = frame.x();
    for (int i = 0; i < count && x < frame.width(); ++i, x += width) {
      if (QRectF(x, frame.y(), width, frame.height()).contains(point)) {
        const auto& segment = control.segment(i);
        if (segment.enabled && !segment.hasMenu) {
          mHighlightedSegment = i;
        }
        // The rectangle includes its edges, so a point on a shared edge belongs to the left
        // segment. The control's segmentAt() decides the same way.
        break;
      }
    }
  }
}

namespace {

bool EndsWith(const QString& name, const char* suffix) { return name.endsWith(QLatin1String(suffix)); }

// One pass of a box blur of the alpha channel along rows (or columns).
void BoxBlurAlpha(QImage& image, int radius, bool rows) {
  const int length = rows ? image.width() : image.height();
  const int lines = rows ? image.height() : image.width();
  std::vector<int> alpha(static_cast<size_t>(length));
  for (int line = 0; line < lines; ++line) {
    auto at = [&](int i) -> QRgb& { return reinterpret_cast<QRgb*>(image.scanLine(rows ? line : i))[rows ? i : line]; };
    // A copy of the line is needed because the loop overwrites pixels that later have to leave the
    // sum with their old alpha.
    for (int i = 0; i < length; ++i) alpha[static_cast<size_t>(i)] = qAlpha(at(i));
    int sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += i >= 0 && i < length ? alpha[static_cast<size_t>(i)] : 0;
    for (int i = 0; i < length; ++i) {
      const QRgb pixel = at(i);
      at(i) = qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), sum / (2 * radius + 1));
      const int leaving = i - radius;
      const int entering = i + radius + 1;
      if (leaving >= 0) sum -= alpha[static_cast<size_t>(leaving)];
      if (entering < length) sum += alpha[static_cast<size_t>(entering)];
    }
  }
}

// The mask's shape in the colour, blurred by about the radius, on a margin of the radius: the
// glow behind a selected icon.
QImage Glow(const QImage& mask, const QColor& color, int radius) {
  // The colour everywhere (so that blurring the alpha leaves no dark fringe), the mask's alpha
  // scaled by the colour's.
  QImage glow(mask.size() + QSize(2 * radius, 2 * radius), QImage::Format_ARGB32);
  glow.fill(QColor(color.red(), color.green(), color.blue(), 0));
  const QImage shape = mask.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < shape.height(); ++y) {
    const QRgb* from = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
    // Shifted by the radius in both directions, which leaves the margin free for the blur.
    QRgb* to = reinterpret_cast<QRgb*>(glow.scanLine(y + radius)) + radius;
    for (int x = 0; x < shape.width(); ++x) {
      to[x] = qRgba(color.red(), color.green(), color.blue(), qAlpha(from[x]) * color.alpha() / 255);
    }
  }
  // Three box blurs come close to a Gaussian one.
  const int box = std::max(1, radius / 3);
  for (int pass = 0; pass < 3; ++pass) {
    BoxBlurAlpha(glow, box, true);
    BoxBlurAlpha(glow, box, false);
  }
  return glow;
}

}  // namespace

void ZQLSegmentedCell::drawSegment(QPainter& painter, int index, const QRectF& frame,
                                   ZQLSegmentedControl& control) const {
  const float alpha = control.segmentAlpha(index);
  const bool selected = control.selectedSegment() == index;
  const ZQLGradient& gradient = selected ? mOnGradient : mOffGradient;
  const ZQLSegmentedControl::Segment& segment = control.segment(index);
  if (!segment.image.isNull()) {
    QImage image = segment.image;
    QString counterpart;
    // Icons come in pairs named by suffix: selecting a segment whose image is "PlayOff" looks for
    // "PlayOn", and deselecting it goes the other way. Names without such a suffix keep their
    // image.
    if (EndsWith(segment.imageName, "Off") && selected) {
      counterpart = segment.imageName.left(segment.imageName.size() - 3) + "On";
    } else if (EndsWith(segment.imageName, "On") && !selected) {
      counterpart = segment.imageName.left(segment.imageName.size() - 2) + "Off";
    }
    if (!counterpart.isEmpty()) {
      const QImage found = control.lookUpImage(counterpart);
      if (!found.isNull()) {
        // Storing the image with its new name means that the next paint finds a matching suffix
        // and looks nothing up. If no counterpart is found, the old image is drawn and the search
        // is repeated at the next paint. setImage() changes the entry in place, so the reference
        // to the segment stays valid.
        control.setImage(found, counterpart, segment.isTemplate, index);
        image = found;
      }
    }
    // The size in widget units: an image of 40 pixels with a ratio of 2 takes up 20.
    const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
    const QPointF origin =
        frame.topLeft() + QPointF(frame.width() / 2, frame.height() / 2) - QPointF(size.width() / 2, size.height() / 2);
    if (segment.isTemplate) {
      if (selected) {
        constexpr int kGlowRadius = 14;
        QColor glow = ZQLQtTheme::Color(gradient.start.Blend(0.5, gradient.end));
        glow.setAlphaF(alpha);
        // Drawn before the icon so that it lies behind it, and moved back by the margin that
        // Glow() adds, so that the two shapes coincide.
        painter.drawImage(QPointF(std::round(origin.x()), std::round(origin.y())) - QPointF(kGlowRadius, kGlowRadius),
                          Glow(image, glow, kGlowRadius));
      }
      ZQLDrawingUtils::fillImageMask(painter, image, origin, ZQLQtTheme::Color(gradient.start),
                                     ZQLQtTheme::Color(gradient.end), alpha, 270, false, selected ? 14.0f : 0.0f);
    } else {
      painter.save();
      painter.setOpacity(alpha);
      painter.drawImage(QRectF(origin, size), image);
      painter.restore();
    }
    // A segment with an image does not show its label.
    return;
  }
  // The label, embossed: a lighter line below and a darker one above, seen only when selected.
  const ZQLColor middle = gradient.start.Blend(0.5, gradient.end);
  // Unselected labels get an alpha of 0 for both shadows and are darkened by 0, so they look flat.
  const double shadowAlpha = selected ? 0.4 : 0.0;
  painter.save();
  painter.setOpacity(alpha);
  painter.setFont(control.font());
  auto pass = [&](QPointF shadowOffset, const ZQLColor& shadow, const ZQLColor& text) {
    painter.setPen(ZQLQtTheme::Color(shadow.WithAlpha(shadowAlpha)));
    painter.drawText(frame.translated(shadowOffset), Qt::AlignCenter, segment.label);
    painter.setPen(ZQLQtTheme::Color(text));
    painter.drawText(frame, Qt::AlignCenter, segment.label);
  };
  pass(QPointF(0, 0.5), middle.Lighten(0.1), middle);
  // This pass draws its text over that of the first one, which leaves the first shadow visible
  // only where it sticks out below.
  pass(QPointF(0, -0.5), middle.Darken(0.3), middle.Darken(shadowAlpha));
  painter.restore();
}
