#include <shell/controls/ZQLSegmentedCell.h>

#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLDrawingUtils.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QPainter>

ZQLSegmentedCell::ZQLSegmentedCell() { loadTheme(); }

void ZQLSegmentedCell::loadTheme() {
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  mOffGradient = theme.segmentedControlButtonIconGradient();
  mOnGradient = theme.segmentedControlButtonSelectedIconGradient();
}

void ZQLSegmentedCell::trackMouse(QPointF point, const QRectF& frame, const ZQLSegmentedControl& control) {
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
        break;
      }
    }
  }
}

namespace {

// The string's name without the suffix, when it ends with it.
bool EndsWith(const QString& name, const char* suffix) { return name.endsWith(QLatin1String(suffix)); }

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
    if (EndsWith(segment.imageName, "Off") && selected) {
      counterpart = segment.imageName.left(segment.imageName.size() - 3) + "On";
    } else if (EndsWith(segment.imageName, "On") && !selected) {
      counterpart = segment.imageName.left(segment.imageName.size() - 2) + "Off";
    }
    if (!counterpart.isEmpty()) {
      const QImage found = control.lookUpImage(counterpart);
      if (!found.isNull()) {
        control.setImage(found, counterpart, segment.isTemplate, index);
        image = found;
      }
    }
    const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
    const QPointF origin =
        frame.topLeft() + QPointF(frame.width() / 2, frame.height() / 2) - QPointF(size.width() / 2, size.height() / 2);
    if (segment.isTemplate) {
      ZQLDrawingUtils::fillImageMask(painter, image, origin, ZQLQtTheme::Color(gradient.start),
                                     ZQLQtTheme::Color(gradient.end), alpha, 270, false, selected ? 14.0f : 0.0f);
    } else {
      painter.save();
      painter.setOpacity(alpha);
      painter.drawImage(QRectF(origin, size), image);
      painter.restore();
    }
    return;
  }
  // The label, embossed: a lighter line below and a darker one above, seen only when selected.
  const ZQLColor middle = gradient.start.Blend(0.5, gradient.end);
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
  pass(QPointF(0, -0.5), middle.Darken(0.3), middle.Darken(shadowAlpha));
  painter.restore();
}
