/*
 * Calls a function after an interval, once or repeatedly, through callbacks handed to an executor.
 * The constructor starts the first round; OnTimer starts the next after the function has returned,
 * so its running time adds to the period. The callbacks check a shared cancel context before they
 * touch the object.
 */
#include <zqf/thread/ZqTimerInternal.h>

#include <zqf/log/ZqLog.h>

#include <exception>
#include <mutex>

ZqTimerInternal::ZqTimerInternal(std::unique_ptr<TimedExecutor>&& executor, std::chrono::nanoseconds interval,
                                 std::function<void()> function, bool repeat)
    : executor_(std::move(executor)),
      interval_(interval),
      repeat_(repeat),
      function_(std::move(function)),
      cancelContext_(std::make_shared<CancelContext>()) {
  RunTimer();
}

ZqTimerInternal::~ZqTimerInternal() { CancelTimer(); }

void ZqTimerInternal::RunTimer() {
  // The callbacks own the context, so one that arrives after the timer is destroyed can still lock
  // it and see the cancellation.
  auto context = cancelContext_;
  executor_->StartTimer(
      interval_,
      [this, context] {
        std::shared_lock<std::shared_timed_mutex> lock(context->mutex);
        if (!context->cancelled && !context->cancelling) {
          OnTimer();
        }
      },
      [this, context] {
        std::shared_lock<std::shared_timed_mutex> lock(context->mutex);
        if (!context->cancelled && !context->cancelling) {
          OnAbort();
        }
      });
}

void ZqTimerInternal::OnTimer() {
  running_ = true;
  try {
    function_();
  } catch (const std::exception& e) {
    // Logged and no more: a repeating timer goes on after such an exception.
    ZqPrintError("Got error running callback on timer: %s", e.what());
  }
  try {
    if (repeat_) {
      RunTimer();
    } else {
      running_ = false;
    }
  } catch (const std::exception& e) {
    running_ = false;
    ZqPrintError("%s caught exception: %s", "void ZqTimerInternal::OnTimer()", e.what());
  }
}

void ZqTimerInternal::OnAbort() { running_ = false; }

void ZqTimerInternal::CancelTimer() {
  // Set before waiting for the lock, so that callbacks arriving meanwhile back off. The exclusive
  // lock then waits for a callback that is already running; for that reason the timer's own
  // function, which runs under the shared lock, must not cancel or destroy the timer.
  cancelContext_->cancelling = true;
  executor_->Cancel();
  std::unique_lock<std::shared_timed_mutex> lock(cancelContext_->mutex);
  cancelContext_->cancelled = true;
}

bool ZqTimerInternal::IsRunning() const { return running_; }
