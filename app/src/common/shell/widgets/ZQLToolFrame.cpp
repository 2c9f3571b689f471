/*
 * Paints a tool panel in layers: a rounded shadow moved by the theme's offset, the rounded body
 * over it, and a highlight one pixel high near the top. The frame width and the highlight's
 * padding are worked out once in the constructor; the other measures are read from the theme when
 * needed.
 */
#include <shell/widgets/ZQLToolFrame.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QPainter>
#include <QPainterPath>

ZQLToolFrame::ZQLToolFrame(QWidget* parent)
    : QWidget(parent),
      mTheme(ZQLThemeManager::currentTheme()),
      mFrameWidth(mTheme.toolFrameFrameWidth()),
      mHighlightPadding(mTheme.toolFrameFrameCornerRadius() + mTheme.toolFrameFrameWidth()) {}

QRectF ZQLToolFrame::highlightBounds() const {
  return QRectF(mHighlightPadding, mFrameWidth, 4 * width() - 2 * mHighlightPadding, 1);
}

QRectF ZQLToolFrame::shadowRect() const {
  const double t = 0.5 * mTheme.toolFrameFrameCornerRadius() + 2 * mFrameWidth;
  // A negative inset grows the rectangle beyond the widget. With corner radius 4 and frame width
  // 1, t is 4 and the inset is -1, one pixel outwards on each side.
  const double inset = mFrameWidth - 0.5 * t;
  return QRectF(rect()).adjusted(inset, inset, -inset, -inset);
}

double ZQLToolFrame::shadowRadius() const {
  // The same t as in shadowRect(); the two must change together, or the corners no longer fit the
  // rectangle. In the example there the radius is 2 + 4 = 6.
  const double t = 0.5 * mTheme.toolFrameFrameCornerRadius() + 2 * mFrameWidth;
  return 0.5 * t + mTheme.toolFrameFrameCornerRadius();
}

void ZQLToolFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = mTheme.toolFrameFrameCornerRadius();
  QPainterPath shadow;
  shadow.addRoundedRect(shadowRect(), shadowRadius(), shadowRadius());
  const ZQLOffset offset = mTheme.toolFrameShadowOffset();
  // The theme's offsets point up for positive heights.
  painter.fillPath(shadow.translated(offset.width, -offset.height), ZQLQtTheme::Color(mTheme.toolFrameFrameColor()));
  QPainterPath body;
  body.addRoundedRect(QRectF(rect()), radius, radius);
  painter.fillPath(body, ZQLQtTheme::Color(mTheme.toolFrameBackgroundColor()));
  // Set after both fills, so that it limits only the highlight to the rounded body.
  painter.setClipPath(body);
  painter.fillRect(highlightBounds(), ZQLQtTheme::Color(mTheme.toolFrameFrameHighlightColor()));
}
