#pragma once

#include <zqf/thread/TimedExecutor.h>

#include <chrono>
#include <functional>
#include <memory>

// The executor, period and function of a PeriodicExecutor. Each pending expiry holds it, so
// it lives until the event loop that would run the next call is destroyed.
class PeriodicExecutorSharedState : public std::enable_shared_from_this<PeriodicExecutorSharedState> {
 public:
  PeriodicExecutorSharedState(std::unique_ptr<TimedExecutor> executor, std::chrono::milliseconds period,
                              std::function<void()> function);

  void Start();
  // Arms the next call one period from now. Throws std::bad_weak_ptr when not held by a
  // shared pointer.
  void Next();

 private:
  std::unique_ptr<TimedExecutor> executor_;
  std::chrono::milliseconds period_;
  std::function<void()> function_;
};
