#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Websocket {

// A restartable one-shot timer: each Start gives at most one call of its callback, on a thread
// of the executor, unless Stop, Activity or Cancel comes first. Start and Stop only move a
// deadline: one wait stays pending and waits on to the latest deadline, so that a timer
// restarted for every message costs no cancelled wait each time. Always held by std::shared_ptr
// (a pending wait holds it). Any thread.
class ZqAsioWebsocketTimer : public std::enable_shared_from_this<ZqAsioWebsocketTimer> {
 public:
  explicit ZqAsioWebsocketTimer(const boost::asio::any_io_executor& executor);

  // Replaces a pending expiry with one `duration` from now (saturating).
  void Start(std::chrono::nanoseconds duration, std::function<void()> callback);
  // Drops the pending expiry: its callback does not run.
  void Stop();
  // The peer showed signs of life: as Stop.
  void Activity() { Stop(); }
  // As Stop, and ends the pending wait at once (when the connection ends).
  void Cancel();

 private:
  // Under mMutex.
  void WaitUntil(std::chrono::steady_clock::time_point expiry);
  void OnTimer(const boost::system::error_code& error, uint64_t wait);

  std::mutex mMutex;
  boost::asio::steady_timer mTimer;
  std::function<void()> mCallback;
  std::chrono::nanoseconds mDuration{0};
  std::chrono::steady_clock::time_point mDeadline{};
  // Whether a callback is due at mDeadline.
  bool mArmed = false;
  // Whether a wait is pending, and until when.
  bool mWaiting = false;
  std::chrono::steady_clock::time_point mWaitExpiry{};
  // Counts the waits, so that one replaced or cancelled does nothing when it ends.
  uint64_t mWait = 0;
};

}  // namespace Websocket
