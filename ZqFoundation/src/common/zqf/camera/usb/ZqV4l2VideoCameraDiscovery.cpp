// The Linux half of the USB camera discovery: the V4L2 capture nodes present at the start, then
// udev's hot-plug events, watched on the thread "USB camera discovery" of the Internal pool.
// Also the USB cameras' back end of the process-wide camera discovery.

#include <zqf/camera/usb/ZqUsbVideoCamera.h>
#include <zqf/camera/usb/ZqUsbVideoCameraBackend.h>
#include <zqf/camera/usb/ZqUsbVideoCameraDiscovery.h>
#include <zqf/camera/usb/ZqV4l2DeviceAccess.h>
#include <zqf/camera/video/ZqVideoCameraBackend.h>
#include <zqf/camera/video/ZqVideoCameraDiscoverer.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

// Bounds how long an idle watching thread takes to notice a stop, and so how long Stop waits in
// Join.
constexpr std::chrono::milliseconds kEventWait(200);

// While the thread runs, only it touches mCameras and mRefused; Stop turns to them after joining
// it. That is why they need no mutex.
class V4l2Discovery : public ZqUsbVideoCameraDiscovery {
 public:
  ~V4l2Discovery() override { Stop(); }

  void Start() override {
    if (mThread) return;
    mAccess = ZqV4l2DeviceAccess::Current();
    // Monitoring begins before the thread lists the nodes, so a camera plugged in between is not
    // missed; Add ignores it if it shows up both ways. If this throws, mThread is still empty and
    // Start can be tried again.
    mAccess->StartMonitoring();
    mStopping.store(false);
    mThread = std::make_unique<ZqThread>([this] { Watch(); }, "USB camera discovery", ZqThreadPoolType::Internal);
    mThread->Start();
  }

  // The thread uses mAccess, so it is joined before monitoring ends and the access is dropped. The
  // cameras still known are then reported as removed, on the calling thread.
  void Stop() override {
    if (!mThread) return;
    mStopping.store(true);
    mThread->Join();
    mThread.reset();
    mAccess->StopMonitoring();
    mAccess.reset();
    while (!mCameras.empty()) Remove(mCameras.begin()->first);
    mRefused.clear();
  }

 private:
  void Watch() {
    for (const std::string& node : mAccess->ListNodes()) Add(node);
    while (!mStopping.load()) {
      const auto event = mAccess->WaitForEvent(kEventWait);
      if (!event) continue;
      if (event->added) {
        Add(event->node);
      } else {
        Remove(event->node);
      }
    }
  }

  void Add(const std::string& node) {
    try {
      // A node can come from both the first listing and an event; the second time is ignored.
      if (mCameras.count(node) != 0) return;
      const auto device = mAccess->Query(node);
      if (!device) return;
      if (!device->usbId || GetAcceptedCameraModels().count(*device->usbId) == 0) {
        // The insertion succeeds only the first time, so a refused node is logged once until it is
        // removed or the discovery stops.
        if (mRefused.insert(node).second) {
          const DeviceVendorAndProductId id = device->usbId.value_or(DeviceVendorAndProductId{});
          ZqPrintMessage("USB camera discovery: %s at %s (%04x:%04x) is not an accepted camera model",
                         device->card.c_str(), node.c_str(), id.vendorId, id.productId);
        }
        return;
      }
      auto camera = std::make_shared<ZqUsbVideoCamera>(*device);
      // Recorded before it is announced, so that a later Remove finds it.
      mCameras[node] = camera;
      VideoCameraAdded(std::move(camera));
    } catch (const std::exception& error) {
      // Caught here so that one failing node or handler does not end the watching thread.
      ZqPrintError("USB camera discovery: cannot add the camera at %s: %s", node.c_str(), error.what());
    }
  }

  void Remove(const std::string& node) {
    // Whatever is plugged in at this node next may be another device, so its refusal is to be
    // logged anew.
    mRefused.erase(node);
    const auto found = mCameras.find(node);
    if (found == mCameras.end()) return;
    // This reference keeps the camera alive after its map entry is gone, until the handlers have
    // been told.
    auto camera = found->second;
    mCameras.erase(found);
    try {
      VideoCameraRemoved(std::move(camera));
    } catch (const std::exception& error) {
      ZqPrintError("USB camera discovery: cannot remove the camera at %s: %s", node.c_str(), error.what());
    }
  }

  std::shared_ptr<ZqV4l2DeviceAccess> mAccess;
  std::atomic<bool> mStopping{false};
  std::unique_ptr<ZqThread> mThread;
  std::map<std::string, std::shared_ptr<ZqVideoCamera>> mCameras;  // the watching thread's
  std::set<std::string> mRefused;                                  // nodes of other models, logged once
};

class UsbDiscoverer : public ZqVideoCameraDiscoverer {
 public:
  void Start() override {
    // Opened before the discovery starts, so that the first cameras already pass the gate.
    mForwarding->store(true);
    mDiscovery->Start();
  }
  void Stop() override {
    // Closed first, because stopping the discovery reports each known camera as removed, and those
    // reports are not to reach the connected functions.
    mForwarding->store(false);
    mDiscovery->Stop();
  }
  std::vector<ZqScopedConnection> ConnectToCamerasChanged(CameraFunction added, CameraFunction removed) override {
    // Wraps a function so that it is called only while forwarding is on. The wrapper shares
    // ownership of the flag, so it does not depend on the discoverer's lifetime.
    const auto gate = [forwarding = mForwarding](CameraFunction function) {
      return [forwarding, function = std::move(function)](std::shared_ptr<ZqVideoCamera> camera) {
        if (forwarding->load()) function(std::move(camera));
      };
    };
    return {mDiscovery->ConnectToVideoCameraAdded(gate(std::move(added))),
            mDiscovery->ConnectToVideoCameraRemoved(gate(std::move(removed)))};
  }

 private:
  std::unique_ptr<ZqUsbVideoCameraDiscovery> mDiscovery = ZqUsbVideoCameraDiscovery::CreateUsbVideoCameraDiscovery();
  std::shared_ptr<std::atomic<bool>> mForwarding = std::make_shared<std::atomic<bool>>(true);
};

class UsbBackend : public ZqVideoCameraBackend {
 public:
  Kind GetKind() const override { return Kind::Usb; }
  std::unique_ptr<ZqVideoCameraDiscoverer> CreateDiscoverer() const override {
    return std::make_unique<UsbDiscoverer>();
  }
};

// Registers during static initialization. The backend is a local static of the function called
// here, so it is built on that first call whatever the order of initialization.
[[maybe_unused]] const bool gRegistered = ZqVideoCameraBackends::RegisterBuiltIn(ZqUsbVideoCameraBackend());

}  // namespace

std::shared_ptr<const ZqVideoCameraBackend> ZqUsbVideoCameraBackend() {
  static const auto backend = std::make_shared<const UsbBackend>();
  return backend;
}

// Vendor and product must match as a pair; another product of a listed vendor is refused.
const std::set<DeviceVendorAndProductId>& ZqUsbVideoCameraDiscovery::GetAcceptedCameraModels() {
  static const std::set<DeviceVendorAndProductId> models = {
      {0x1DA1, 0xC000},
      {0x090C, 0xF37D},
      {0x05CA, 0x1844},
      {0xA720, 0x000C},
  };
  return models;
}

std::unique_ptr<ZqUsbVideoCameraDiscovery> ZqUsbVideoCameraDiscovery::CreateUsbVideoCameraDiscovery() {
  return std::make_unique<V4l2Discovery>();
}
