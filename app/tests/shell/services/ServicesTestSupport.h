/*
 * Lets service tests create widgets without a display and decide themselves when posted work runs.
 */
#pragma once

// A QApplication on the offscreen platform and a main queue that the test drains itself.
#include <shell/glue/ZQLCocoaDispatch.h>

#include <QApplication>

#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>

namespace services_test {

inline QApplication& Application() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static because QApplication keeps references to argc and argv, which must live as long as it
    // does.
    static int argc = 1;
    static char name[] = "services-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

class MainQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mTasks.push_back(std::move(task));
  }
  void RunPending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mTasks.empty()) return;
        task = std::move(mTasks.front());
        mTasks.pop_front();
      }
      // Runs outside the lock, so a task may post another without deadlock; the loop then runs
      // that one too.
      task();
    }
  }

 private:
  std::mutex mMutex;
  std::deque<std::function<void()>> mTasks;
};

}  // namespace services_test
