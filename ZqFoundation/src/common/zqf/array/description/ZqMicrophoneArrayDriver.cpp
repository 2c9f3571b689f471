/*
 * Holds the process-wide list of array drivers behind a mutex and lets a scoped object replace it
 * for a while.
 */
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>

#include <zqf/array/description/ZqMicrophoneArrayDiscoverySource.h>

#include <mutex>
#include <utility>

namespace {

std::mutex gDriversMutex;
ZqMicrophoneArrayDrivers::List gDrivers;

}  // namespace

ZqMicrophoneArrayDrivers::List ZqMicrophoneArrayDrivers::Get() {
  std::lock_guard<std::mutex> lock(gDriversMutex);
  // Returns a copy, so callers can loop over the drivers without holding the lock.
  return gDrivers;
}

ZqScopedMicrophoneArrayDrivers::ZqScopedMicrophoneArrayDrivers(ZqMicrophoneArrayDrivers::List drivers) {
  std::lock_guard<std::mutex> lock(gDriversMutex);
  mPrevious = std::exchange(gDrivers, std::move(drivers));
}

// Puts the earlier list back, so nested scopes have to end in reverse order.
ZqScopedMicrophoneArrayDrivers::~ZqScopedMicrophoneArrayDrivers() {
  std::lock_guard<std::mutex> lock(gDriversMutex);
  gDrivers = std::move(mPrevious);
}

bool ZqMicrophoneArrayDriver::UsesArrayNetwork() const { return false; }
