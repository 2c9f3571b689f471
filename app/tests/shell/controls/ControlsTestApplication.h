#pragma once

// One QApplication for the controls' test program, made on first use: on Qt's offscreen
// platform, or on the X display of the environment when ZQ_CONTROLS_REAL_WINDOW=1 (the real-window
// test runs the program so on an Xvfb of its own). The product's theme is the process's theme and the
// application font is DejaVu Sans at 13 points, so that pictures do not depend on the machine's
// font settings.
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>

namespace controls_test {

inline bool InRealWindow() {
  const char* value = std::getenv("ZQ_CONTROLS_REAL_WINDOW");
  return value != nullptr && std::string(value) == "1";
}

inline QApplication& Application() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", InRealWindow() ? "xcb" : "offscreen", 1);
    ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
    static int argc = 1;
    static char name[] = "controls-test";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    QFont font("DejaVu Sans");
    font.setPointSizeF(13);
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
    return made;
  }();
  return *application;
}

// The first base of a fixture that holds widgets: the application exists before its members.
struct UsesApplication {
  UsesApplication() { Application(); }
};

// Mouse events at a point of the widget (the widget is its own window, so window and widget
// coordinates agree).
inline void SendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                      Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
  QMouseEvent event(type, at, at, widget.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                    modifiers);
  QApplication::sendEvent(&widget, &event);
}

inline void Press(QWidget& widget, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  SendMouse(widget, QEvent::MouseButtonPress, at, modifiers);
}
inline void Drag(QWidget& widget, QPointF at) { SendMouse(widget, QEvent::MouseMove, at); }
inline void Release(QWidget& widget, QPointF at) { SendMouse(widget, QEvent::MouseButtonRelease, at); }

// A wheel notch (angle delta) or a trackpad movement (pixel delta).
inline void SendWheel(QWidget& widget, QPoint angleDelta, QPoint pixelDelta = QPoint(),
                      Qt::ScrollPhase phase = Qt::NoScrollPhase) {
  const QPointF at(widget.width() / 2.0, widget.height() / 2.0);
  QWheelEvent event(at, widget.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier, phase, false);
  QApplication::sendEvent(&widget, &event);
}

// The widget's picture at one pixel per point.
inline QImage Grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

}  // namespace controls_test
