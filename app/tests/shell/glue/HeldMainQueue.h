#pragma once

// A main queue whose tasks wait until the test runs them: what a window hands to its main thread
// can be held back while the test acts in between. Post from any thread.
#include <shell/glue/ZQLCocoaDispatch.h>

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class HeldMainQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mTasks.push_back(std::move(task));
  }
  // Runs the tasks posted so far, in order; those they post wait for the next call.
  void RunAll() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      tasks.swap(mTasks);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::mutex mMutex;
  std::vector<std::function<void()>> mTasks;
};
