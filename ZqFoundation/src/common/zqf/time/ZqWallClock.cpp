/*
 * Reads wall time from a replaceable source if one is set, otherwise from the machine clock plus a
 * process-wide offset. The offset does not apply to readings from a source.
 * ZqScopedWallClockOffset holds the single offset slot for its lifetime.
 */
#include <zqf/time/ZqWallClock.h>

#include <sys/time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;

std::mutex gSourceMutex;
std::shared_ptr<std::function<ZqWallClock::Reading()>> gSource;
// Lets Now() skip the mutex while no source is set.
std::atomic<bool> gHasSource{false};

std::atomic<bool> gOffsetInPlace{false};
std::atomic<int64_t> gOffsetMicroseconds{0};

}  // namespace

ZqWallClock::Reading ZqWallClock::Now() {
  if (gHasSource.load(std::memory_order_acquire)) {
    std::shared_ptr<std::function<Reading()>> source;
    {
      std::lock_guard<std::mutex> lock(gSourceMutex);
      // Copying the pointer keeps the function alive if it is replaced meanwhile, and calling it
      // after the lock is released lets it use SetSourceForTesting without deadlock.
      source = gSource;
    }
    // Null if the source was removed after the flag was read; the machine clock then serves.
    if (source) {
      return (*source)();
    }
  }
  Reading reading = MachineNow();
  const int64_t offset = gOffsetMicroseconds.load(std::memory_order_relaxed);
  if (offset != 0) {
    const int64_t shifted = reading.seconds * kMicrosecondsPerSecond + reading.microseconds + offset;
    // Floor division: a reading before the epoch keeps its microseconds within 0 to 999999.
    int64_t seconds = shifted / kMicrosecondsPerSecond;
    int64_t microseconds = shifted % kMicrosecondsPerSecond;
    if (microseconds < 0) {
      microseconds += kMicrosecondsPerSecond;
      --seconds;
    }
    reading = Reading{seconds, microseconds};
  }
  return reading;
}

ZqWallClock::Reading ZqWallClock::MachineNow() {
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

ZqScopedWallClockOffset::ZqScopedWallClockOffset() {
  bool expected = false;
  if (!gOffsetInPlace.compare_exchange_strong(expected, true)) {
    throw std::logic_error("ZqScopedWallClockOffset: another wall clock offset is in place");
  }
  gOffsetMicroseconds.store(0);
}

ZqScopedWallClockOffset::~ZqScopedWallClockOffset() {
  // The offset is cleared before the slot is freed; in the other order, this zero could overwrite
  // the next holder's offset.
  gOffsetMicroseconds.store(0);
  gOffsetInPlace.store(false);
}

void ZqScopedWallClockOffset::SetOffset(int64_t microseconds) { gOffsetMicroseconds.store(microseconds); }

int64_t ZqScopedWallClockOffset::GetOffset() const { return gOffsetMicroseconds.load(); }
