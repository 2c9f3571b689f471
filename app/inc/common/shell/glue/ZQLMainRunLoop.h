#pragma once

#include <shell/glue/ZQLCocoaDispatch.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// The main queue of a program without a window: the main thread runs its tasks in posting order
// until it is told to quit. Tasks posted after the loop has ended are dropped.
class ZQLMainRunLoop : public ZQLCocoaDispatch::MainQueue {
 public:
  void Post(std::function<void()> task) override;
  // Runs tasks on the calling thread until Quit; a task's exception ends Run by passing on.
  // Returns at once after an earlier Quit.
  void Run();
  // Any thread, also before Run.
  void Quit();
  // Runs the tasks queued so far and returns (tests).
  void RunPending();

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<std::function<void()>> mTasks;
  bool mQuit = false;
};
