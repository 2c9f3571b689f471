/*
 * Runs one callback at a deadline that can be moved cheaply, as for a time-out that is renewed
 * often. Start only records a later deadline and leaves the wait under way alone; OnTimer then
 * finds the deadline still ahead and waits again. The mutex guards the shared state, and a wait
 * number tells the current wait's completion from stale ones.
 */
#include "zqf/network/websocket/internal/ZqAsioWebsocketTimer.h"

#include <zqf/log/ZqLog.h>

#include <boost/asio/error.hpp>

#include <exception>
#include <utility>

namespace Websocket {

ZqAsioWebsocketTimer::ZqAsioWebsocketTimer(const boost::asio::any_io_executor& executor) : mTimer(executor) {}

void ZqAsioWebsocketTimer::Start(std::chrono::nanoseconds duration, std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDuration = duration;
  mCallback = std::move(callback);
  const auto now = std::chrono::steady_clock::now();
  const auto latest = std::chrono::steady_clock::time_point::max();
  // Compared with the room left before the clock's maximum, because adding first could overflow:
  // nanoseconds::max() gives the maximum itself.
  mDeadline = duration >= latest - now
                  ? latest
                  : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
  mArmed = true;
  // A pending wait that ends before the deadline is kept: it waits on from there.
  if (!mWaiting || mWaitExpiry > mDeadline) WaitUntil(mDeadline);
}

void ZqAsioWebsocketTimer::Stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  mArmed = false;
}

void ZqAsioWebsocketTimer::Cancel() {
  std::lock_guard<std::mutex> lock(mMutex);
  mArmed = false;
  mWaiting = false;
  ++mWait;
  mTimer.cancel();
}

// Call with mMutex held. Setting the expiry aborts a wait still pending, whose handler then
// arrives with an older number and is ignored. The handler's shared pointer keeps the timer alive
// meanwhile.
void ZqAsioWebsocketTimer::WaitUntil(std::chrono::steady_clock::time_point expiry) {
  mTimer.expires_at(expiry);
  mWaiting = true;
  mWaitExpiry = expiry;
  const uint64_t wait = ++mWait;
  mTimer.async_wait(
      [self = shared_from_this(), wait](const boost::system::error_code& error) { self->OnTimer(error, wait); });
}

void ZqAsioWebsocketTimer::OnTimer(const boost::system::error_code& error, uint64_t wait) {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // A wait replaced by a later one, or cancelled, leaves everything to that one.
    if (wait != mWait) return;
    mWaiting = false;
    if (error == boost::asio::error::operation_aborted || !mArmed) return;
    if (error) {
      ZqPrintError("%s got error: %s", __PRETTY_FUNCTION__, error.message().c_str());
      return;
    }
    // With a wait ending at 5 s and a Start at 3 s for 5 s, this runs at 5 s, sees the deadline of
    // 8 s and waits on.
    if (std::chrono::steady_clock::now() < mDeadline) {
      WaitUntil(mDeadline);
      return;
    }
    mArmed = false;
    // Copied under the lock but run after it is released, so the callback may call Start, Stop or
    // Cancel without deadlock.
    callback = mCallback;
  }
  try {
    if (!callback) throw std::bad_function_call();
    callback();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
  }
}

}  // namespace Websocket
