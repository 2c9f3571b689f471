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
  mTimer.cancel();
  const auto now = std::chrono::steady_clock::now();
  const auto latest = std::chrono::steady_clock::time_point::max();
  mTimer.expires_at(duration >= latest - now
                        ? latest
                        : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
  const uint64_t generation = ++mGeneration;
  mArmed = true;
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
