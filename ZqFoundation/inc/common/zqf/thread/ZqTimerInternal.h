#pragma once

#include <zqf/thread/TimedExecutor.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>

// Runs a function once or repeatedly (fixed delay: the next wait starts when a call ends) on a
// TimedExecutor, and can be cancelled while a call may be running on another thread.
class ZqTimerInternal {
 public:
  // Arms the executor at once.
  ZqTimerInternal(std::unique_ptr<TimedExecutor>&& executor, std::chrono::nanoseconds interval,
                  std::function<void()> function, bool repeat);
  // As CancelTimer. Must not be called from the function.
  virtual ~ZqTimerInternal();

  ZqTimerInternal(const ZqTimerInternal&) = delete;
  ZqTimerInternal& operator=(const ZqTimerInternal&) = delete;

  // Arms the executor for one interval from now.
  void RunTimer();
  // The expiry: calls the function (logging its exceptions), then re-arms when repeating.
  void OnTimer();
  void OnAbort();
  // Waits for a call in progress; afterwards the function is not called again. Must not be
  // called from the function.
  void CancelTimer();
  // True while an expiry is being handled, and between calls of a repeating timer.
  bool IsRunning() const;

 private:
  // Shared with every pending callback, so a late callback can see that the timer is gone.
  struct CancelContext {
    std::shared_timed_mutex mutex;
    bool cancelled = false;
    // Set before CancelTimer waits: callbacks that start from then on do nothing, so that
    // back-to-back calls cannot keep the (reader-preferring) lock from the canceller.
    std::atomic<bool> cancelling{false};
  };

  std::unique_ptr<TimedExecutor> executor_;
  std::chrono::nanoseconds interval_;
  bool repeat_;
  std::function<void()> function_;
  std::atomic<bool> running_{false};
  std::shared_ptr<CancelContext> cancelContext_;
};
