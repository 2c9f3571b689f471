#pragma once

#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <memory>
#include <vector>

class ZqVideoCamera;
class ZqVideoCameraDiscoveryImpl;

// The one process-wide place where cameras appear and disappear: runs the discoverers of the
// installed back ends (ZqVideoCameraBackends) of the kinds it was made for, side by side, and
// keeps the cameras present in the order they were added. A back end that fails to start is
// logged and left out; the others run.
//
// Added and removed callbacks run on the discoverer thread that reported the change, outside
// every lock of this class. Announcements of cameras already present run later on a thread of
// the Internal pool and are not ordered against live ones.
class ZqVideoCameraDiscovery {
 public:
  using CameraFunction = std::function<void(std::shared_ptr<ZqVideoCamera>)>;

  // The process-wide instance, started. Held weakly: made on the first request, destroyed
  // (and stopped) with its last holder. While one is alive it is returned whatever flags it
  // was made with; otherwise a new one looks for network cameras (discoverNetwork) and USB
  // cameras (discoverUsb).
  static std::shared_ptr<ZqVideoCameraDiscovery> GetVideoCameraDiscovery(bool discoverNetwork, bool discoverUsb);
  // The process-wide instance while some holder keeps it; empty otherwise. Never makes one.
  static std::shared_ptr<ZqVideoCameraDiscovery> GetVideoCameraDiscoveryIfExists();

  // Not started.
  ZqVideoCameraDiscovery(bool discoverNetwork, bool discoverUsb);
  ~ZqVideoCameraDiscovery();
  ZqVideoCameraDiscovery(const ZqVideoCameraDiscovery&) = delete;
  ZqVideoCameraDiscovery& operator=(const ZqVideoCameraDiscovery&) = delete;

  // A copy of the cameras present, in the order they were added.
  std::vector<std::shared_ptr<ZqVideoCamera>> GetVideoCameras() const;

  // Connects added and removed behind the callbacks already connected. With reportExisting,
  // the cameras present now are copied and handed to added one by one by a task on the
  // Internal pool; an exception of added is logged as a warning and ends that task. Destroying
  // the returned connections disconnects both callbacks.
  std::vector<ZqScopedConnection> ConnectToVideoCamerasChanged(CameraFunction added, CameraFunction removed,
                                                               bool reportExisting);

 private:
  void Start();

  std::shared_ptr<ZqVideoCameraDiscoveryImpl> mImpl;
};
