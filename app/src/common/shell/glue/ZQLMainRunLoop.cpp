/*
 * A task queue that other threads feed through Post and that Run drains, one task at a time, until
 * Quit. RunPending instead runs only what is waiting now.
 */
#include <shell/glue/ZQLMainRunLoop.h>

#include <utility>

void ZQLMainRunLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mQuit) {
      return;
    }
    mTasks.push_back(std::move(task));
  }
  mChanged.notify_all();
}

void ZQLMainRunLoop::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mChanged.wait(lock, [this] { return mQuit || !mTasks.empty(); });
      // Quit wins over waiting tasks, which are dropped unrun.
      if (mQuit) {
        mTasks.clear();
        return;
      }
      task = std::move(mTasks.front());
      mTasks.pop_front();
    }
    // Runs unlocked, so a task may itself call Post or Quit.
    task();
  }
}

void ZQLMainRunLoop::Quit() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mQuit = true;
  }
  mChanged.notify_all();
}

void ZQLMainRunLoop::RunPending() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    tasks.swap(mTasks);
  }
  for (auto& task : tasks) {
    task();
  }
}
