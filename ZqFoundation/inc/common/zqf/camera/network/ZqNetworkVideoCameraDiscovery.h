#pragma once

#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <memory>
#include <string>

class ZqVideoCamera;
struct ZqNetService;
struct ZqNetworkVideoCameraDiscoveryImpl;

// The discovery of one vendor's network cameras: browses for the vendor's DNS-SD service type
// in "local." (ZqNetServiceBrowser), makes a camera for every found service it accepts, keeps
// them in the order they were made, and reports each camera that comes or goes.
//
// Found and lost services, and the reports they cause, run on the browser's thread; Stop's
// reports on the caller's. A found service that matches a camera already listed makes another
// camera; a lost one takes the first camera of its name out. Start and Stop belong to one
// controlling thread and never to a function connected here.
class ZqNetworkVideoCameraDiscovery {
 public:
  using CameraFunction = std::function<void(std::shared_ptr<ZqVideoCamera>)>;
  // A camera for the found service, or none when the service is not one of the vendor's.
  using CameraMaker = std::function<std::shared_ptr<ZqVideoCamera>(const ZqNetService&)>;

  virtual ~ZqNetworkVideoCameraDiscovery();
  ZqNetworkVideoCameraDiscovery(const ZqNetworkVideoCameraDiscovery&) = delete;
  ZqNetworkVideoCameraDiscovery& operator=(const ZqNetworkVideoCameraDiscovery&) = delete;

  // Starts browsing. Throws ZqException "discovery already started" when started.
  void Start();
  // Stops browsing (waiting for the browser's thread), then reports every listed camera
  // removed, in the order they were made. Throws ZqException "discovery not started" when
  // stopped.
  void Stop();

  ZqScopedConnection ConnectToVideoCameraAdded(CameraFunction function);
  ZqScopedConnection ConnectToVideoCameraRemoved(CameraFunction function);

 protected:
  // `vendor` names the vendor in the error logged when a camera cannot be made: "%s : Got
  // exception when trying to discover <vendor> camera %s, Exception: %s".
  ZqNetworkVideoCameraDiscovery(std::string serviceType, std::string vendor, CameraMaker maker);

 private:
  std::shared_ptr<ZqNetworkVideoCameraDiscoveryImpl> mImpl;
};

// Axis cameras: services "_rtsp._tcp". Services of the cameras built into network arrays
// (address 10.0.0.10 or 169.254.x.x, names beginning "AXIS M1054" or "AXIS 212") are left to
// the arrays.
class AxisVideoCameraDiscovery : public ZqNetworkVideoCameraDiscovery {
 public:
  AxisVideoCameraDiscovery();
};

// Mobotix cameras: services "_http._tcp" whose TXT record holds kVendorDomain.
class MobotixVideoCameraDiscovery : public ZqNetworkVideoCameraDiscovery {
 public:
  static constexpr const char* kVendorDomain = "mobotix.com";

  MobotixVideoCameraDiscovery();
};
