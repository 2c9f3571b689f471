#pragma once

#include <chrono>
#include <functional>
#include <memory>

class AsioExecutionScope;

// Runs a function every period (fixed delay: the next wait starts when a call ends) on a
// thread of its own, from one period after construction until destruction, or until the
// function throws (the exception is logged). Must not be destroyed from its own function.
class PeriodicExecutor {
 public:
  PeriodicExecutor(std::chrono::milliseconds period, std::function<void()> function);
  // Returns when a call in progress has ended.
  ~PeriodicExecutor();

  PeriodicExecutor(const PeriodicExecutor&) = delete;
  PeriodicExecutor& operator=(const PeriodicExecutor&) = delete;

 private:
  std::shared_ptr<AsioExecutionScope> scope_;
};
