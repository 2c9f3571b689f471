#pragma once

#include <zqf/thread/TimedExecutor.h>

#include <memory>

namespace boost::asio {
class io_context;
}

// A TimedExecutor on a steady-clock timer of an event loop; its callbacks run as handlers of
// that loop. Safe to arm and cancel from different threads. Destroying it cancels the pending
// wait. The event loop must outlive it.
class AsioTimer : public TimedExecutor {
 public:
  explicit AsioTimer(boost::asio::io_context& ioContext);
  ~AsioTimer() override;

  // Exceptions (derived from std::exception) of the callbacks are logged, as are wait errors
  // other than cancellation (then neither callback runs).
  void StartTimer(std::chrono::nanoseconds delay, std::function<void()> onTimer,
                  std::function<void()> onAbort) override;
  bool Cancel() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
