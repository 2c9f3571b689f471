#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One periodic callback of a ZqMetricsLoggerTimer. While it runs, only its own pending wait
// holds it; a stopped connection goes at its next expiry.
class ZqMetricsLoggerTimerConnection : public std::enable_shared_from_this<ZqMetricsLoggerTimerConnection> {
 public:
  ZqMetricsLoggerTimerConnection(boost::asio::io_context& context, std::chrono::nanoseconds interval,
                                 std::function<void()> callback, std::thread::id timerThread);

  // Marks it running and arms the first wait, one interval from now.
  void Run();
  // No callback starts after it returns, and one under way on another thread has finished.
  void Stop();
  void OnTimer(const boost::system::error_code& error);

 private:
  void Arm(std::chrono::steady_clock::time_point now);

  boost::asio::steady_timer mTimer;
  int64_t mInterval;
  std::function<void()> mCallback;
  std::atomic<bool> mRunning{false};
  int64_t mLastTick = 0;
  std::mutex mCallbackMutex;
  std::thread::id mTimerThread;
};
