#pragma once

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <functional>
#include <memory>
#include <set>

class ZqVideoCamera;
struct ZqUsbVideoCameraDiscoveryImpl;

// The USB video cameras attached to the computer, as the platform reports them: keeps the
// cameras reported and not yet removed, in the order reported, and reports each change to its
// connected functions. The platform half (made by CreateUsbVideoCameraDiscovery) watches the
// devices between Start and Stop, announces only the camera models of the accepted table, and
// reports through VideoCameraAdded and VideoCameraRemoved on its own thread (at Stop, the
// remaining cameras' removals on the caller's); the functions run there, after the list's lock
// is released.
class ZqUsbVideoCameraDiscovery {
 public:
  using CameraFunction = std::function<void(std::shared_ptr<ZqVideoCamera>)>;

  // The platform's discovery (V4L2 devices with udev hot-plug on Linux), not started.
  static std::unique_ptr<ZqUsbVideoCameraDiscovery> CreateUsbVideoCameraDiscovery();
  // The camera models the platform's discovery announces, by USB vendor and product id:
  // 1DA1:C000, 090C:F37D, 05CA:1844 and A720:000C.
  static const std::set<DeviceVendorAndProductId>& GetAcceptedCameraModels();

  ZqUsbVideoCameraDiscovery();
  virtual ~ZqUsbVideoCameraDiscovery();
  ZqUsbVideoCameraDiscovery(const ZqUsbVideoCameraDiscovery&) = delete;
  ZqUsbVideoCameraDiscovery& operator=(const ZqUsbVideoCameraDiscovery&) = delete;

  // Starts watching; throws when the platform cannot watch.
  virtual void Start() = 0;
  // Stops watching, waits for the watching thread and reports every camera it announced as
  // removed. Does not throw.
  virtual void Stop() = 0;

  ZqScopedConnection ConnectToVideoCameraAdded(CameraFunction function);
  ZqScopedConnection ConnectToVideoCameraRemoved(CameraFunction function);

 protected:
  // Appends the camera, then reports it added (also a camera reported before).
  void VideoCameraAdded(std::shared_ptr<ZqVideoCamera> camera);
  // Takes the first listed camera of the same device identifier out, then reports the given
  // camera removed, whether or not one was listed. An exception of GetDeviceIdentifier passes
  // and nothing is reported.
  void VideoCameraRemoved(std::shared_ptr<ZqVideoCamera> camera);

 private:
  std::shared_ptr<ZqUsbVideoCameraDiscoveryImpl> mImpl;
};
