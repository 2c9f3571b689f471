/*
 * Paints a rounded background and a one pixel border in the theme's colours, each with its own
 * switch. Both use the same path, and the border comes second so that the fill does not cover it.
 */
#include <shell/widgets/ZQLView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

ZQLView::ZQLView(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {}

void ZQLView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = mTheme.zqlViewCornerRadius();
  QPainterPath path;
  path.addRoundedRect(QRectF(event->rect()), radius, radius);
  if (mDrawBackground) {
    painter.fillPath(path, ZQLQtTheme::Color(mTheme.zqlViewBackgroundColor()));
  }
  if (mDrawBorder) {
    QPen pen(ZQLQtTheme::Color(mTheme.zqlViewBorderColor()), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    // The painter has no brush set, so this strokes the outline and leaves the inside alone.
    painter.drawPath(path);
  }
}
