#include <zqf/time/ZqWallClock.h>

#include <sys/time.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::mutex gSourceMutex;
std::shared_ptr<std::function<ZqWallClock::Reading()>> gSource;
std::atomic<bool> gHasSource{false};

}  // namespace

ZqWallClock::Reading ZqWallClock::Now() {
  if (gHasSource.load(std::memory_order_acquire)) {
    std::shared_ptr<std::function<Reading()>> source;
    {
      std::lock_guard<std::mutex> lock(gSourceMutex);
      source = gSource;
    }
    if (source) {
      return (*source)();
    }
  }
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return Reading{static_cast<int64_t>(tv.tv_sec), static_cast<int64_t>(tv.tv_usec)};
}

void ZqWallClock::SetSourceForTesting(std::function<Reading()> source) {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  if (source) {
    gSource = std::make_shared<std::function<Reading()>>(std::move(source));
  } else {
    gSource.reset();
  }
  gHasSource.store(gSource != nullptr, std::memory_order_release);
}
