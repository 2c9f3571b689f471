/*
 * Lets the delegate refuse a close, announces an accepted one through closedToQuit, and turns an
 * unmodified space key into the matching action.
 */
#include "shell/application/ZQLCocoaAppWindow.h"

#include "ui_ZQLCocoaAppWindow.h"

#include <shell/application/ZQLCocoaApplicationDelegate.h>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>

ZQLCocoaAppWindow::ZQLCocoaAppWindow(QWidget* parent)
    : QMainWindow(parent), mUi(std::make_unique<Ui::ZQLCocoaAppWindow>()) {
  mUi->setupUi(this);
}

ZQLCocoaAppWindow::~ZQLCocoaAppWindow() = default;

void ZQLCocoaAppWindow::closeEvent(QCloseEvent* event) {
  if (mDelegate != nullptr && !mDelegate->windowShouldClose()) {
    event->ignore();
    return;
  }
  event->accept();
  // The last window: closing it quits.
  emit closedToQuit();
}

void ZQLCocoaAppWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    // The first enabled action whose shortcut is exactly Space takes the key; with no match, or
    // with Shift held, the event goes on to QMainWindow.
    for (QAction* action : findChildren<QAction*>()) {
      if (action->isEnabled() && action->shortcut() == QKeySequence(Qt::Key_Space)) {
        action->trigger();
        event->accept();
        return;
      }
    }
  }
  QMainWindow::keyPressEvent(event);
}
