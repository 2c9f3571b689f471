#pragma once

// The pointer of a test's X display moved and pressed with xdotool: each step returns once the
// application has taken the mouse event it makes, instead of letting the window run for a fixed
// number of rounds (each of which may draw a frame).
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace xdotool_pointer {

// The mouse events the application takes while it lives.
class MouseEvents : public QObject {
 public:
  MouseEvents() { QCoreApplication::instance()->installEventFilter(this); }
  ~MouseEvents() override { QCoreApplication::instance()->removeEventFilter(this); }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseMove:
        if (static_cast<QMouseEvent*>(event)->globalPosition().toPoint() == target) reached = true;
        break;
      case QEvent::MouseButtonPress:
        ++presses;
        break;
      case QEvent::MouseButtonRelease:
        ++releases;
        break;
      default:
        break;
    }
    return false;
  }

  QPoint target;
  bool reached = false;
  int presses = 0;
  int releases = 0;
};

class XdotoolPointer {
 public:
  explicit XdotoolPointer(std::string display) : display_(std::move(display)) {}

  void MoveTo(QPoint at) { Step("mousemove " + Coordinates(at), at, 0, 0); }
  void Press() { Step("mousedown 1", std::nullopt, 1, 0); }
  void Release() { Step("mouseup 1", std::nullopt, 0, 1); }
  void Click(QPoint at) { Step("mousemove " + Coordinates(at) + " click 1", at, 1, 1); }
  // A left-button drag from one screen point to another in steps.
  void Drag(QPoint from, QPoint to, int steps = 4) {
    MoveTo(from);
    Press();
    for (int step = 1; step <= steps; ++step) MoveTo(from + (to - from) * step / steps);
    Release();
  }

 private:
  static std::string Coordinates(QPoint at) { return std::to_string(at.x()) + " " + std::to_string(at.y()); }

  // Runs xdotool and lets the application run until it has taken the step's events: the move to
  // the point (where the screen's edge stops it), the presses and the releases.
  void Step(const std::string& arguments, std::optional<QPoint> moveTo, int presses, int releases) {
    MouseEvents seen;
    if (moveTo) {
      const QRect screen = QGuiApplication::primaryScreen()->geometry();
      seen.target = QPoint(std::clamp(moveTo->x(), screen.left(), screen.right()),
                           std::clamp(moveTo->y(), screen.top(), screen.bottom()));
      // No event when the pointer is there already.
      seen.reached = QCursor::pos() == seen.target;
    }
    const zqtest::CommandResult result = zqtest::Run("DISPLAY=" + display_ + " xdotool " + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(ZqWaitUntil(
        [&] {
          QApplication::processEvents();
          return (!moveTo || seen.reached) && seen.presses >= presses && seen.releases >= releases;
        },
        std::chrono::seconds(60)))
        << "the window never took the events of xdotool " << arguments;
    QApplication::processEvents();
  }

  std::string display_;
};

}  // namespace xdotool_pointer
