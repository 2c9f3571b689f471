// The network cameras' back end of the process-wide camera discovery: the Axis and the Mobotix
// discovery side by side, registered when the library is loaded.

#include <zqf/camera/network/ZqNetworkVideoCameraBackend.h>
#include <zqf/camera/network/ZqNetworkVideoCameraDiscovery.h>
#include <zqf/camera/video/ZqVideoCameraBackend.h>
#include <zqf/camera/video/ZqVideoCameraDiscoverer.h>

#include <atomic>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Runs both vendor discoveries as one. Functions connected to it get the cameras of either through
// a gate, which Stop closes.
class NetworkDiscoverer : public ZqVideoCameraDiscoverer {
 public:
  void Start() override {
    // Opened before either discovery starts, so that a camera found during Start gets through.
    mForwarding->store(true);
    mAxis.Start();
    try {
      mMobotix.Start();
    } catch (...) {
      // Axis alone was started, so it is stopped again. The gate is still open here, and cameras
      // already announced are reported as removed.
      mAxis.Stop();
      throw;
    }
    mStarted = true;
  }
  // The cameras are forgotten without being reported.
  void Stop() override {
    if (!mStarted) return;
    mStarted = false;
    // Closed first, because stopping a discovery signals each camera it still lists as removed.
    mForwarding->store(false);
    try {
      mAxis.Stop();
      mMobotix.Stop();
    } catch (const std::exception&) {
      // Both were started; nothing is left to stop.
    }
  }
  std::vector<ZqScopedConnection> ConnectToCamerasChanged(CameraFunction added, CameraFunction removed) override {
    // The wrapper shares ownership of the flag instead of pointing at the discoverer, so the flag
    // stays valid for as long as a signal keeps the wrapper.
    const auto gate = [forwarding = mForwarding](CameraFunction function) {
      return [forwarding, function = std::move(function)](std::shared_ptr<ZqVideoCamera> camera) {
        if (forwarding->load()) function(std::move(camera));
      };
    };
    return {mAxis.ConnectToVideoCameraAdded(gate(added)), mAxis.ConnectToVideoCameraRemoved(gate(removed)),
            mMobotix.ConnectToVideoCameraAdded(gate(added)), mMobotix.ConnectToVideoCameraRemoved(gate(removed))};
  }

 private:
  AxisVideoCameraDiscovery mAxis;
  MobotixVideoCameraDiscovery mMobotix;
  bool mStarted = false;
  std::shared_ptr<std::atomic<bool>> mForwarding = std::make_shared<std::atomic<bool>>(true);
};

class NetworkBackend : public ZqVideoCameraBackend {
 public:
  Kind GetKind() const override { return Kind::Network; }
  std::unique_ptr<ZqVideoCameraDiscoverer> CreateDiscoverer() const override {
    return std::make_unique<NetworkDiscoverer>();
  }
};

// Runs while the library's globals are initialised. The back end is ready by then, being a
// function-local static that is made on the first call.
[[maybe_unused]] const bool gRegistered = ZqVideoCameraBackends::RegisterBuiltIn(ZqNetworkVideoCameraBackend());

}  // namespace

std::shared_ptr<const ZqVideoCameraBackend> ZqNetworkVideoCameraBackend() {
  static const auto backend = std::make_shared<const NetworkBackend>();
  return backend;
}
