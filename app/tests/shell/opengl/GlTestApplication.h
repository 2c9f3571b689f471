#pragma once

// One X server of the test program's own (Xvfb) and one QApplication on it, made on first use
// and kept until the program ends, for tests of the OpenGL views: llvmpipe draws, as on a
// machine without a GPU.
#include "support/ZqTestSetUp.h"
#include "support/ZqXvfbDisplay.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <cstdlib>
#include <memory>
#include <string>

namespace gl_test {

struct Application {
  std::unique_ptr<ZqXvfbDisplay> display;
  std::unique_ptr<QApplication> application;
  std::string reason;
};

inline Application& Shared() {
  static Application* shared = [] {
    auto* made = new Application;
    // Never destroyed: the server ends with the program, its last client.
    made->display = std::make_unique<ZqXvfbDisplay>(1600, 1000, true);
    if (!made->display->Started()) {
      made->reason = made->display->Reason();
      return made;
    }
    ::setenv("DISPLAY", made->display->Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    static int argc = 1;
    static char name[] = "gl-test";
    static char* argv[] = {name, nullptr};
    made->application = std::make_unique<QApplication>(argc, argv);
    QOpenGLContext probe;
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    probe.setFormat(format);
    if (!probe.create() || probe.format().majorVersion() * 10 + probe.format().minorVersion() < 33) {
      made->reason = "no OpenGL 3.3 core context on the Xvfb display";
    }
    return made;
  }();
  return *shared;
}

// Empty when the application runs; else why it does not (require it with ZQ_REQUIRE_PROVIDED).
inline std::string Unavailable() { return Shared().reason; }

}  // namespace gl_test
