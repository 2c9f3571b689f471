/*
 * Keeps a window inside the available area of the screen that its anchor widget is on: placed()
 * works out the position and move() applies it.
 */
#include <shell/widgets/ZQLOnScreen.h>

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QPoint ZQLOnScreen::placed(const QWidget& window, QPoint wanted, const QWidget& anchor) {
  const QScreen* screen = anchor.screen();
  if (screen == nullptr) screen = QGuiApplication::screenAt(anchor.mapToGlobal(QPoint(0, 0)));
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return wanted;
  const QRect room = screen->availableGeometry();
  // The frame the window manager adds lies around the widget's own size.
  const QSize size = window.frameGeometry().size().expandedTo(window.size());
  // QRect::right() is the last column inside, hence the + 1: in a room from 0 to 1919 a window 300
  // wide gets x 1620 at most. The left edge is applied last, so it wins when the window is wider
  // than the room.
  const int x = std::max(room.left(), std::min(wanted.x(), room.right() + 1 - size.width()));
  const int y = std::max(room.top(), std::min(wanted.y(), room.bottom() + 1 - size.height()));
  return QPoint(x, y);
}

void ZQLOnScreen::move(QWidget& window, QPoint wanted, const QWidget& anchor) {
  window.move(placed(window, wanted, anchor));
}
