/*
 * Supplies monotonic time and sleeping from the standard library, unless a scoped override is
 * registered, in which case both calls go to its functions. The constructor registers the override
 * and the destructor removes it.
 */
#include <zqf/time/ZqMonotonicClock.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// Not owned: an override must outlive the calls that loaded its pointer.
std::atomic<const ZqScopedMonotonicClockOverride*> gOverride{nullptr};

}  // namespace

int64_t ZqMonotonicClock::NowNanoseconds() {
  if (const ZqScopedMonotonicClockOverride* override = gOverride.load(std::memory_order_acquire)) {
    return override->mNow();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ZqMonotonicClock::SleepFor(std::chrono::nanoseconds duration) {
  // Zero and negative durations return before the override is consulted, so its sleep function
  // sees only positive ones.
  if (duration <= std::chrono::nanoseconds::zero()) return;
  if (const ZqScopedMonotonicClockOverride* override = gOverride.load(std::memory_order_acquire)) {
    override->mSleep(duration);
    return;
  }
  std::this_thread::sleep_for(duration);
}

ZqScopedMonotonicClockOverride::ZqScopedMonotonicClockOverride(std::function<int64_t()> now,
                                                               std::function<void(std::chrono::nanoseconds)> sleep)
    : mNow(std::move(now)), mSleep(std::move(sleep)) {
  const ZqScopedMonotonicClockOverride* expected = nullptr;
  // Publishes the pointer after both functions are stored. If another override is registered, the
  // throw means this destructor never runs, so the other one stays in place.
  if (!gOverride.compare_exchange_strong(expected, this, std::memory_order_acq_rel)) {
    throw std::logic_error("ZqScopedMonotonicClockOverride: another override is in place");
  }
}

ZqScopedMonotonicClockOverride::~ZqScopedMonotonicClockOverride() {
  gOverride.store(nullptr, std::memory_order_release);
}
