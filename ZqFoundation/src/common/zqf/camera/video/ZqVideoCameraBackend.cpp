/*
 * Holds the process-wide list of camera back ends behind one mutex. Built-in back ends append
 * themselves, discovery reads a copy, and a scoped object can swap in another list for its
 * lifetime.
 */
#include <zqf/camera/video/ZqVideoCameraBackend.h>

#include <zqf/camera/video/ZqVideoCameraDiscoverer.h>

#include <mutex>
#include <utility>

namespace {

// Function-local: built-in back ends register while the library's objects are initialised.
std::mutex& BackendsMutex() {
  static std::mutex mutex;
  return mutex;
}
ZqVideoCameraBackends::List& Backends() {
  static ZqVideoCameraBackends::List backends;
  return backends;
}

}  // namespace

// Returns a copy made under the lock, so callers can loop over it while others register.
ZqVideoCameraBackends::List ZqVideoCameraBackends::Get() {
  std::lock_guard<std::mutex> lock(BackendsMutex());
  return Backends();
}

// The constant true lets a registration serve as the initialiser of a static variable.
bool ZqVideoCameraBackends::RegisterBuiltIn(std::shared_ptr<const ZqVideoCameraBackend> backend) {
  std::lock_guard<std::mutex> lock(BackendsMutex());
  Backends().push_back(std::move(backend));
  return true;
}

// Nested scopes must end in reverse order, because each one puts back the list it found.
ZqScopedVideoCameraBackends::ZqScopedVideoCameraBackends(ZqVideoCameraBackends::List backends) {
  std::lock_guard<std::mutex> lock(BackendsMutex());
  mPrevious = std::exchange(Backends(), std::move(backends));
}

ZqScopedVideoCameraBackends::~ZqScopedVideoCameraBackends() {
  std::lock_guard<std::mutex> lock(BackendsMutex());
  Backends() = std::move(mPrevious);
}
