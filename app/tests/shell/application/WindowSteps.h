#pragma once

// Steps of the window tests that act inside the event loops the window runs itself (a menu's, a
// file panel's or a message box's): what to do once something is shown, and typing a path into a
// file panel with xdotool.
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace window_steps {

// Runs `act` from the event loop running then, once `shown` holds; checked every 50 ms.
inline void WhenShown(std::function<bool()> shown, std::function<void()> act) {
  auto* timer = new QTimer(QApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [timer, shown = std::move(shown), act = std::move(act)] {
    if (!shown()) return;
    timer->stop();
    timer->deleteLater();
    act();
  });
  timer->start(50);
}

// Types a whole path into the panel's name field on the display, once the panel has the
// keyboard, and accepts it with Return; the window takes each key before the next.
inline void TypeIntoPanel(const std::string& display, QFileDialog& panel, const std::string& path) {
  ASSERT_TRUE(ZqWaitUntil([&] {
    QApplication::processEvents();
    return panel.isActiveWindow();
  })) << "the panel takes the keyboard";
  auto* name = panel.findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setFocus();
  for (const std::string& keys :
       {std::string("key ctrl+a"), "type --delay 5 " + zqtest::Quoted(path), std::string("key Return")}) {
    const zqtest::CommandResult result = zqtest::Run("DISPLAY=" + display + " xdotool " + keys);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
  }
}

// The message box of that title, while it shows.
inline QMessageBox* Notice(const QString& title) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
      if (box->isVisible() && box->text() == title) return box;
    }
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box != nullptr && box->isVisible() && box->text() == title) return box;
  }
  return nullptr;
}

}  // namespace window_steps
