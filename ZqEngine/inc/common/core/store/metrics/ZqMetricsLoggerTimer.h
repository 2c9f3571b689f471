#pragma once

#include <chrono>
#include <functional>
#include <memory>

class LmdbMetricsLogger;
class ZqMetricsLoggerTimerConnection;
class ZqMetricsLoggerTimerConnectionScope;

// One thread on which periodic callbacks run, one after another in the order their times come.
// Each callback comes one interval after the start of the previous tick (the first one interval
// after it was added). Made only by its owner, always as a shared object; destroying it stops
// the thread and drops every connection without calling it.
class ZqMetricsLoggerTimer : public std::enable_shared_from_this<ZqMetricsLoggerTimer> {
 public:
  class PrivateTag {
    PrivateTag() = default;
    friend class ZqMetricsLoggerTimer;
    friend class LmdbMetricsLogger;
  };

  // Starts the thread.
  explicit ZqMetricsLoggerTimer(PrivateTag);
  ~ZqMetricsLoggerTimer();
  ZqMetricsLoggerTimer(const ZqMetricsLoggerTimer&) = delete;
  ZqMetricsLoggerTimer& operator=(const ZqMetricsLoggerTimer&) = delete;

  // Registers a callback; destroying the returned scope stops it. Exceptions derived from
  // std::exception thrown by the callback are logged and the schedule goes on.
  std::unique_ptr<ZqMetricsLoggerTimerConnectionScope> AddConnection(std::chrono::nanoseconds interval,
                                                                     std::function<void()> callback);
  // The body of the timer thread.
  void RunIoContext();

 private:
  struct Impl;
  // Shared with the thread, which may outlive this object when the last owner lets go from
  // inside a callback.
  std::shared_ptr<Impl> mImpl;
};

// Keeps a periodic callback running while it lives. Once destroyed, no call of its callback is
// under way or will come (destroying it from inside its own callback is allowed). May outlive
// the timer.
class ZqMetricsLoggerTimerConnectionScope {
 public:
  ZqMetricsLoggerTimerConnectionScope(const std::shared_ptr<ZqMetricsLoggerTimerConnection>& connection,
                                      const std::shared_ptr<ZqMetricsLoggerTimer>& timer);
  ~ZqMetricsLoggerTimerConnectionScope();
  ZqMetricsLoggerTimerConnectionScope(const ZqMetricsLoggerTimerConnectionScope&) = delete;
  ZqMetricsLoggerTimerConnectionScope& operator=(const ZqMetricsLoggerTimerConnectionScope&) = delete;

 private:
  std::weak_ptr<ZqMetricsLoggerTimerConnection> mConnection;
  std::weak_ptr<ZqMetricsLoggerTimer> mTimer;
};
