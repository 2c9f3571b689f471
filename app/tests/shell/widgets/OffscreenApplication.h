#pragma once

// One QApplication on Qt's offscreen platform for the whole test program, made on first use.
#include <QApplication>

#include <cstdlib>

namespace widget_test {

inline QApplication& Application() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "widget-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

}  // namespace widget_test
