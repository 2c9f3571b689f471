/*
 * Fills the whole widget with a vertical gradient between the theme's two button bar colours,
 * using the theme obtained from the manager when the bar was constructed.
 */
#include <shell/widgets/ZQLButtonBar.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QPainter>

ZQLButtonBar::ZQLButtonBar(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {}

void ZQLButtonBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
  gradient.setColorAt(0, ZQLQtTheme::Color(mTheme.buttonBarTopColor()));
  gradient.setColorAt(1, ZQLQtTheme::Color(mTheme.buttonBarBottomColor()));
  painter.fillRect(rect(), gradient);
}
