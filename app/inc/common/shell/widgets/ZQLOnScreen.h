#pragma once

#include <QPoint>

class QWidget;

// Keeps a window that is about to show (a popover, a sheet, a panel) on the screen of the widget
// it belongs to: the top left where it wants to be, moved just as far as its whole frame then
// lies inside that screen's available area (its top left when the window is larger).
class ZQLOnScreen {
 public:
  static QPoint placed(const QWidget& window, QPoint wanted, const QWidget& anchor);
  // Moves the window there.
  static void move(QWidget& window, QPoint wanted, const QWidget& anchor);
};
