#pragma once

// One QApplication for the timeline's test program, made on first use on Qt's offscreen
// platform, with the product's theme and DejaVu Sans at 13 points.
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <QApplication>
#include <QFont>

#include <cstdlib>
#include <memory>

namespace timeline_test {

inline QApplication& Application() {
  static QApplication* application = [] {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
    static int argc = 1;
    static char name[] = "timeline-test";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    QFont font("DejaVu Sans");
    font.setPointSizeF(13);
    QApplication::setFont(font);
    return made;
  }();
  return *application;
}

// The first base of a fixture that holds widgets: the application exists before its members.
struct UsesApplication {
  UsesApplication() { Application(); }
};

}  // namespace timeline_test
