#pragma once

#include <functional>
#include <thread>

// The hand-off of work to the main thread, where the user interface lives. Engine signals fire
// on engine threads; a window moves every change of its views here.
//
// The main thread is the thread that installed the main queue (ScopedMainQueue): the event loop
// of the application, or the run loop of a program without a window. While no queue is
// installed there is no main thread to hand work to, and tasks run at once on the calling
// thread.
class ZQLCocoaDispatch {
 public:
  // Runs tasks on the main thread, in posting order, never inside Post.
  class MainQueue {
   public:
    virtual ~MainQueue() = default;
    // Any thread.
    virtual void Post(std::function<void()> task) = 0;
  };

  // Installs the queue and makes the calling thread the main thread for its lifetime; the
  // queue before it (if any) comes back afterwards, once every Post under way has returned.
  class ScopedMainQueue {
   public:
    explicit ScopedMainQueue(MainQueue& queue);
    ~ScopedMainQueue();
    ScopedMainQueue(const ScopedMainQueue&) = delete;
    ScopedMainQueue& operator=(const ScopedMainQueue&) = delete;

   private:
    MainQueue* mPrevious;
    std::thread::id mPreviousThread;
  };

  // On the main thread the task runs before the call returns; from another thread it is queued
  // and the call returns at once.
  static void dispatchOnMainQueueIfNeeded(std::function<void()> task);
  // Always queued, also from the main thread.
  static void dispatchAsync(std::function<void()> task);
  // Runs the task on the main thread and waits for it (at once on the main thread). The task's
  // exception reaches the caller.
  static void dispatchSync(const std::function<void()>& task);
  static bool isMainThread();
};
