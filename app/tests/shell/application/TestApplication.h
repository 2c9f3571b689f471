#pragma once

// One application object for the test program on Qt's offscreen platform, as the process's
// QApplication, made on first use.
#include <shell/application/ZQLCocoaApplication.h>

#include <cstdlib>

namespace application_test {

inline ZQLCocoaApplication& Application() {
  static ZQLCocoaApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "application-test";
    static char* argv[] = {name, nullptr};
    return new ZQLCocoaApplication(argc, argv, nullptr, {});
  }();
  return *application;
}

}  // namespace application_test
