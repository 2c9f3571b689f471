#pragma once

// An application object for one test on Qt's offscreen platform, the process's QApplication while
// it lasts: a test that follows in the same program finds none, as the window tests need, and
// starts from no quit or window that an earlier test left.
#include <shell/application/ZQLCocoaApplication.h>

#include "WindowAnimations.h"
#include "support/ZqScopedEnvironment.h"

#include <functional>
#include <memory>

namespace application_test {

class ScopedApplication {
 public:
  ScopedApplication() {
    static int argc = 1;
    static char name[] = "application-test";
    static char* argv[] = {name, nullptr};
    mApplication = std::make_unique<ZQLCocoaApplication>(argc, argv, nullptr, std::function<void()>());
  }
  ~ScopedApplication() {
    window_animations::StopAll();
    mApplication.reset();
  }
  ScopedApplication(const ScopedApplication&) = delete;
  ScopedApplication& operator=(const ScopedApplication&) = delete;

  ZQLCocoaApplication& operator*() const { return *mApplication; }

 private:
  const ZqScopedEnvironment mPlatform{"QT_QPA_PLATFORM", "offscreen"};
  std::unique_ptr<ZQLCocoaApplication> mApplication;
};

}  // namespace application_test
