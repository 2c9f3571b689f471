#include "zqf/network/websocket/internal/ZqAsioWebsocketTimer.h"

#include <zqf/log/ZqLog.h>

#include <boost/asio/error.hpp>

#include <exception>
#include <utility>

namespace Websocket {

ZqAsioWebsocketTimer::ZqAsioWebsocketTimer(const boost::asio::any_io_executor& executor) : mTimer(executor) {}

std::chrono::steady_clock::time_point ZqAsioWebsocketTimer::Deadline(std::chrono::nanoseconds duration) {
  const auto now = std::chrono::steady_clock::now();
  const auto latest = std::chrono::steady_clock::time_point::max();
  return duration >= latest - now ? latest
                                  : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
}

void ZqAsioWebsocketTimer::Start(std::chrono::nanoseconds duration, std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mMutex);
  StartLocked(duration, std::move(callback));
}

void ZqAsioWebsocketTimer::Extend(std::chrono::nanoseconds duration, std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mArmed) return StartLocked(duration, std::move(callback));
  mDuration = duration;
  mCallback = std::move(callback);
  mDeadline = Deadline(duration);
}

void ZqAsioWebsocketTimer::StartLocked(std::chrono::nanoseconds duration, std::function<void()> callback) {
  mDuration = duration;
  mCallback = std::move(callback);
  mTimer.cancel();
  mDeadline = Deadline(duration);
  mArmed = true;
  WaitLocked(++mGeneration);
}

void ZqAsioWebsocketTimer::WaitLocked(uint64_t generation) {
  mTimer.expires_at(mDeadline);
  mTimer.async_wait([self = shared_from_this(), generation](const boost::system::error_code& error) {
    self->OnTimer(error, generation);
  });
}

void ZqAsioWebsocketTimer::Stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  mArmed = false;
  mTimer.cancel();
}

void ZqAsioWebsocketTimer::OnTimer(const boost::system::error_code& error, uint64_t generation) {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (error == boost::asio::error::operation_aborted || generation != mGeneration || !mArmed) return;
    if (error) {
      ZqPrintError("%s got error: %s", __PRETTY_FUNCTION__, error.message().c_str());
      return;
    }
    if (std::chrono::steady_clock::now() < mDeadline) {
      // Extended since this wait began.
      WaitLocked(generation);
      return;
    }
    mArmed = false;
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
