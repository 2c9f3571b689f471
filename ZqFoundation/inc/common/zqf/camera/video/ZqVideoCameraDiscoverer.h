#pragma once

#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <memory>
#include <vector>

class ZqVideoCamera;

// The camera discovery of one back end (network cameras, USB cameras), run by
// ZqVideoCameraDiscovery. It reports cameras on its own threads.
class ZqVideoCameraDiscoverer {
 public:
  using CameraFunction = std::function<void(std::shared_ptr<ZqVideoCamera>)>;

  virtual ~ZqVideoCameraDiscoverer() = default;

  // Starts looking for cameras; throws std::runtime_error when the back end cannot.
  virtual void Start() = 0;
  // Stops looking, joins the back end's threads and forgets the cameras found, without
  // announcing them. Does not throw.
  virtual void Stop() = 0;
  // Connects added and removed behind the slots already connected, without announcing cameras
  // already present; destroying the connections disconnects both.
  virtual std::vector<ZqScopedConnection> ConnectToCamerasChanged(CameraFunction added, CameraFunction removed) = 0;
};
