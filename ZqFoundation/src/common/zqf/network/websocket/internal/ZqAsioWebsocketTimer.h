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
// of the executor, unless Stop or Activity comes first. Always held by std::shared_ptr (a
// pending wait holds it). Any thread.
class ZqAsioWebsocketTimer : public std::enable_shared_from_this<ZqAsioWebsocketTimer> {
 public:
  explicit ZqAsioWebsocketTimer(const boost::asio::any_io_executor& executor);

  // Replaces a pending expiry with one `duration` from now (saturating).
  void Start(std::chrono::nanoseconds duration, std::function<void()> callback);
  // Moves the pending expiry to `duration` from now without cancelling its wait (a wait that
  // comes early waits again for the rest); as Start when none is pending.
  void Extend(std::chrono::nanoseconds duration, std::function<void()> callback);
  // Drops the pending expiry: its callback does not run.
  void Stop();
  // The peer showed signs of life: as Stop.
  void Activity() { Stop(); }

 private:
  void OnTimer(const boost::system::error_code& error, uint64_t generation);
  void StartLocked(std::chrono::nanoseconds duration, std::function<void()> callback);
  void WaitLocked(uint64_t generation);
  static std::chrono::steady_clock::time_point Deadline(std::chrono::nanoseconds duration);

  std::mutex mMutex;
  boost::asio::steady_timer mTimer;
  std::function<void()> mCallback;
  std::chrono::nanoseconds mDuration{0};
  // Counts the Starts, so that an expiry already on its way when Stop came does nothing.
  uint64_t mGeneration = 0;
  std::chrono::steady_clock::time_point mDeadline{};
  bool mArmed = false;
};

}  // namespace Websocket
