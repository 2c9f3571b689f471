/*
 * Runs periodic callbacks on one thread that serves a Boost.Asio context. AddConnection creates a
 * connection and arms its first wait; each expiry then arms the next wait and calls the callback.
 * Destroying the returned scope stops the connection, using a running flag and a mutex held during
 * the callback. Destroying the timer stops the context and joins the thread, or detaches it when
 * called from that thread.
 */
#include <core/store/metrics/ZqMetricsLoggerTimer.h>

#include "core/store/metrics/ZqMetricsLoggerTimerConnection.h"

#include <zqf/log/ZqLog.h>

#include <boost/asio/executor_work_guard.hpp>

#include <limits>
#include <thread>

namespace {

constexpr const char* kOnTimer = "void ZqMetricsLoggerTimerConnection::OnTimer(const boost::system::error_code &)";

using SteadyClock = std::chrono::steady_clock;

// now + interval, held within the clock's range.
SteadyClock::time_point Saturated(SteadyClock::time_point now, int64_t intervalNs) {
  const int64_t base = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  int64_t sum = 0;
  // An interval of the largest int64_t overflows with any positive base and gives the latest time
  // point; a wrapped sum would lie in the past and expire at once.
  if (__builtin_add_overflow(base, intervalNs, &sum)) {
    return intervalNs > 0 ? SteadyClock::time_point::max() : SteadyClock::time_point::min();
  }
  return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(std::chrono::nanoseconds(sum)));
}

int64_t Nanoseconds(SteadyClock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

ZqMetricsLoggerTimerConnection::ZqMetricsLoggerTimerConnection(boost::asio::io_context& context,
                                                               std::chrono::nanoseconds interval,
                                                               std::function<void()> callback,
                                                               std::thread::id timerThread)
    : mTimer(context), mInterval(interval.count()), mCallback(std::move(callback)), mTimerThread(timerThread) {}

// The handler's shared pointer keeps the connection alive until the wait ends, so the connection
// must already be owned by a shared_ptr. The stored tick is what OnTimer measures the next delay
// against.
void ZqMetricsLoggerTimerConnection::Arm(SteadyClock::time_point now) {
  mLastTick = Nanoseconds(now);
  // Setting the expiry cancels a wait still pending.
  mTimer.expires_at(Saturated(now, mInterval));
  mTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) { self->OnTimer(error); });
}

void ZqMetricsLoggerTimerConnection::Run() {
  // Set before arming, because OnTimer returns without rearming when it finds the flag false.
  mRunning.exchange(true);
  Arm(SteadyClock::now());
}

void ZqMetricsLoggerTimerConnection::Stop() {
  // A callback that destroys its own scope arrives here with mCallbackMutex already held by
  // OnTimer; locking it again on the same thread would deadlock.
  if (std::this_thread::get_id() == mTimerThread) {
    // On the timer thread no callback of this connection can be under way but the caller's own.
    mRunning.exchange(false);
    return;
  }
  // Waits for a callback under way to finish. OnTimer tests the flag again under this mutex, so a
  // tick that has passed its first test still cannot start the callback afterwards.
  std::lock_guard<std::mutex> lock(mCallbackMutex);
  mRunning.exchange(false);
}

void ZqMetricsLoggerTimerConnection::OnTimer(const boost::system::error_code& error) {
  if (!mRunning) return;
  const SteadyClock::time_point now = SteadyClock::now();
  const int64_t elapsed = Nanoseconds(now) - mLastTick;
  // With a target of 1 s the warning comes once more than 1.5 s have passed. The message cuts to
  // whole milliseconds: 1,600,900,000 ns prints as 1.6 s.
  if (static_cast<double>(elapsed) > 1.5 * static_cast<double>(mInterval)) {
    ZqPrintWarning("Metrics logger timer throttled. Time between ticks is %fs (target is %fs).",
                   static_cast<double>(elapsed / 1000000) * 0.001, static_cast<double>(mInterval / 1000000) * 0.001);
  }
  if (error) {
    ZqPrintError("%s got error: %s", kOnTimer, error.message().c_str());
    return;
  }
  try {
    // Armed before the callback runs, so its duration is not added to the interval: at 1 s, a
    // callback of 0.3 s leaves 0.7 s to wait. One that takes longer than the interval is followed
    // by the next tick as soon as the thread is free.
    Arm(now);
  } catch (const std::exception& exception) {
    ZqPrintError("%s caught exception: %s", kOnTimer, exception.what());
    return;
  }
  std::lock_guard<std::mutex> lock(mCallbackMutex);
  // Stop may have run between the first test and taking the mutex.
  if (!mRunning) return;
  try {
    mCallback();
  } catch (const std::exception& exception) {
    // The next wait is already armed, so a callback that throws is tried again at the next tick.
    // Left uncaught, the exception would leave the context's run loop and end the ticks of every
    // connection on this timer.
    ZqPrintError("Metrics logger thread caught exception executing callback. Error message: %s", exception.what());
  }
}

// The work guard keeps run() from returning while no wait is pending, as before the first
// connection is added. It is built from the context, so the context has to be declared first.
struct ZqMetricsLoggerTimer::Impl {
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread;
};

namespace {

void RunContext(boost::asio::io_context& context) {
  try {
    context.run();
  } catch (const std::exception& error) {
    ZqPrintError("%s got error running io context thread: %s", "void ZqMetricsLoggerTimer::RunIoContext()",
                 error.what());
  }
}

}  // namespace

ZqMetricsLoggerTimer::ZqMetricsLoggerTimer(PrivateTag) : mImpl(std::make_shared<Impl>()) {
  // The thread shares ownership of Impl, so the context it is running outlives the timer object if
  // the destructor has to detach the thread.
  mImpl->thread = std::thread([impl = mImpl] { RunContext(impl->context); });
}

ZqMetricsLoggerTimer::~ZqMetricsLoggerTimer() {
  try {
    mImpl->context.stop();
    if (mImpl->thread.joinable()) {
      // The last owner may let go from inside a callback: the thread cannot wait for itself.
      if (mImpl->thread.get_id() == std::this_thread::get_id()) {
        mImpl->thread.detach();
      } else {
        mImpl->thread.join();
      }
    }
  } catch (const std::exception& error) {
    ZqPrintError("%s caught error: %s", "ZqMetricsLoggerTimer::~ZqMetricsLoggerTimer()", error.what());
  }
}

void ZqMetricsLoggerTimer::RunIoContext() { RunContext(mImpl->context); }

// The callback repeats only while the returned scope exists; discarding the result stops it at
// once. The thread's id is passed along so that Stop can tell whether it is called from a
// callback.
std::unique_ptr<ZqMetricsLoggerTimerConnectionScope> ZqMetricsLoggerTimer::AddConnection(
    std::chrono::nanoseconds interval, std::function<void()> callback) {
  auto connection = std::make_shared<ZqMetricsLoggerTimerConnection>(mImpl->context, interval, std::move(callback),
                                                                     mImpl->thread.get_id());
  connection->Run();
  return std::make_unique<ZqMetricsLoggerTimerConnectionScope>(connection, shared_from_this());
}

ZqMetricsLoggerTimerConnectionScope::ZqMetricsLoggerTimerConnectionScope(
    const std::shared_ptr<ZqMetricsLoggerTimerConnection>& connection,
    const std::shared_ptr<ZqMetricsLoggerTimer>& timer)
    : mConnection(connection), mTimer(timer) {}

ZqMetricsLoggerTimerConnectionScope::~ZqMetricsLoggerTimerConnectionScope() {
  // The scope does not keep the timer alive. If the timer is already gone its context was stopped,
  // so there is nothing left to stop; otherwise this pointer holds the timer until Stop returns.
  const std::shared_ptr<ZqMetricsLoggerTimer> timer = mTimer.lock();
  if (!timer) return;
  // The connection can be gone before its scope when OnTimer ended the series after a wait error
  // or a failed rearm.
  if (const std::shared_ptr<ZqMetricsLoggerTimerConnection> connection = mConnection.lock()) {
    connection->Stop();
  } else {
    ZqPrintWarning("%s: connection lost before close",
                   "ZqMetricsLoggerTimerConnectionScope::~ZqMetricsLoggerTimerConnectionScope()");
  }
}
