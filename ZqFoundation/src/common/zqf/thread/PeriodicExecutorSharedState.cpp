/*
 * Repeats a function by arming a one-shot timer again after each call; the empty abort callback
 * lets a cancelled wait end the cycle.
 */
#include "PeriodicExecutorSharedState.h"

PeriodicExecutorSharedState::PeriodicExecutorSharedState(std::unique_ptr<TimedExecutor> executor,
                                                         std::chrono::milliseconds period,
                                                         std::function<void()> function)
    : executor_(std::move(executor)), period_(period), function_(std::move(function)) {}

void PeriodicExecutorSharedState::Start() { Next(); }

void PeriodicExecutorSharedState::Next() {
  std::shared_ptr<PeriodicExecutorSharedState> self = shared_from_this();
  executor_->StartTimer(
      std::chrono::duration_cast<std::chrono::nanoseconds>(period_),
      [self] {
        // Re-arming after the call keeps calls from overlapping, and an exception here ends the
        // repetition.
        self->function_();
        self->Next();
      },
      [] {});
}
