/*
 * Sets up a ZqTimerInternal whose AsioTimer gets the event loop of the Internal pool; the first
 * timer creates that pool if nothing else has.
 */
#include <zqf/thread/ZqTimer.h>

#include <zqf/thread/AsioTimer.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

namespace {

// Integer division drops the rest: 1999 ns becomes 1 microsecond, 999 ns becomes 0.
std::chrono::nanoseconds WholeMicroseconds(ZqTimeInterval interval) {
  return std::chrono::microseconds(interval.GetNanoSeconds() / 1000);
}

}  // namespace

ZqTimer::ZqTimer(ZqTimeInterval interval, std::function<void()> function, bool repeat)
    : ZqTimerInternal(
          std::make_unique<AsioTimer>(
              ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).GetAsioIoService()),
          WholeMicroseconds(interval), std::move(function), repeat) {}
