#pragma once

#include <chrono>
#include <functional>

// A one-shot timer that calls onTimer when the time has come or onAbort when the wait was
// cancelled.
class TimedExecutor {
 public:
  virtual ~TimedExecutor() = default;
  // Arms the timer delay from now; a pending wait is cancelled first (its onAbort runs).
  virtual void StartTimer(std::chrono::nanoseconds delay, std::function<void()> onTimer,
                          std::function<void()> onAbort) = 0;
  // Cancels a pending wait; true when there was one.
  virtual bool Cancel() = 0;
};
