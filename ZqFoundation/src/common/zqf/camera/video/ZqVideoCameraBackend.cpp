#include <zqf/camera/video/ZqVideoCameraBackend.h>

#include <zqf/camera/video/ZqVideoCameraDiscoverer.h>

#include <mutex>
#include <utility>

namespace {

std::mutex gBackendsMutex;
ZqVideoCameraBackends::List gBackends;

}  // namespace

ZqVideoCameraBackends::List ZqVideoCameraBackends::Get() {
  std::lock_guard<std::mutex> lock(gBackendsMutex);
  return gBackends;
}

ZqScopedVideoCameraBackends::ZqScopedVideoCameraBackends(ZqVideoCameraBackends::List backends) {
  std::lock_guard<std::mutex> lock(gBackendsMutex);
  mPrevious = std::exchange(gBackends, std::move(backends));
}

ZqScopedVideoCameraBackends::~ZqScopedVideoCameraBackends() {
  std::lock_guard<std::mutex> lock(gBackendsMutex);
  gBackends = std::move(mPrevious);
}
