/*
 * Keeps the list of connected USB cameras and signals arrivals and departures. It searches for
 * nothing itself: VideoCameraAdded and VideoCameraRemoved are called with each change, update the
 * list under the mutex and signal after releasing it, so handlers run unlocked.
 */
#include <zqf/camera/usb/ZqUsbVideoCameraDiscovery.h>

#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/signal/ZqSignal.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

struct ZqUsbVideoCameraDiscoveryImpl {
  ZqSignal<void(std::shared_ptr<ZqVideoCamera>)> added;
  ZqSignal<void(std::shared_ptr<ZqVideoCamera>)> removed;
  std::mutex mutex;
  std::vector<std::shared_ptr<ZqVideoCamera>> cameras;
};

ZqUsbVideoCameraDiscovery::ZqUsbVideoCameraDiscovery() : mImpl(std::make_shared<ZqUsbVideoCameraDiscoveryImpl>()) {}

ZqUsbVideoCameraDiscovery::~ZqUsbVideoCameraDiscovery() = default;

ZqScopedConnection ZqUsbVideoCameraDiscovery::ConnectToVideoCameraAdded(CameraFunction function) {
  return ZqScopedConnection::Create(mImpl->added.connect(std::move(function)));
}

ZqScopedConnection ZqUsbVideoCameraDiscovery::ConnectToVideoCameraRemoved(CameraFunction function) {
  return ZqScopedConnection::Create(mImpl->removed.connect(std::move(function)));
}

void ZqUsbVideoCameraDiscovery::VideoCameraAdded(std::shared_ptr<ZqVideoCamera> camera) {
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    // Copied, since the pointer itself is moved into the signal afterwards.
    mImpl->cameras.push_back(camera);
  }
  mImpl->added(std::move(camera));
}

void ZqUsbVideoCameraDiscovery::VideoCameraRemoved(std::shared_ptr<ZqVideoCamera> camera) {
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    // Compared by identifier, so the caller may pass a different object that stands for the same
    // device.
    const std::string identifier = camera->GetDeviceIdentifier();
    const auto found = std::find_if(
        mImpl->cameras.begin(), mImpl->cameras.end(),
        [&](const std::shared_ptr<ZqVideoCamera>& listed) { return listed->GetDeviceIdentifier() == identifier; });
    if (found != mImpl->cameras.end()) mImpl->cameras.erase(found);
  }
  // Sent even if no listed camera matched, and with the caller's object, not the listed one.
  mImpl->removed(std::move(camera));
}
