#pragma once

// One QApplication for the whole test program, on Qt's offscreen platform unless another is
// set, with the product's theme; made on first use.
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

namespace browser_test {

inline QApplication& Application() {
  static QApplication* application = [] {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
    static int argc = 1;
    static char name[] = "browser-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

struct UsesApplication {
  UsesApplication() { Application(); }
};

}  // namespace browser_test
