#pragma once

#include <core/source/query/SourceDiscoverer.h>

#include <memory>

// The discoverer of the cameras that are not part of an array: network and USB cameras, as the
// process-wide ZqVideoCameraDiscovery reports them. Each accepted camera becomes an
// ExternalCameraFeed, stored under the camera's device identifier and announced through
// ConnectionAdded; when the camera goes away its feed is taken out and announced through
// ConnectionRemoved. Every discovered and lost camera is logged as a "CameraConnectivity"
// system event of the main module ("CameraDiscovered", "CameraLost").
//
// A camera is accepted by its type: USB cameras only when discovering USB cameras, network
// cameras only when discovering IP cameras, other kinds always. A camera whose feed cannot be
// made is logged ("Could not create camera feed: <error>") and has no feed.
//
// Threads: the handlers run on the camera discovery's threads, one at a time; a camera that the
// camera discovery no longer lists when its report is handled (lost meanwhile) gets no feed.
// Start and stop are called by one
// owner, which serialises them; GetConnections from any thread. Stopping keeps the feeds and
// announces nothing. Destruction waits for a handler that is running and makes later ones do
// nothing, so the discoverer must not be destroyed from a slot of its own signals.
class ExternalCameraDiscovery : public SourceDiscoverer {
 public:
  ExternalCameraDiscovery(bool discoverIpCameras, bool discoverUsbCameras);
  ~ExternalCameraDiscovery() override;

  ExternalCameraDiscovery(const ExternalCameraDiscovery&) = delete;
  ExternalCameraDiscovery& operator=(const ExternalCameraDiscovery&) = delete;

  bool IsDiscovering() const override;
  // Connects to the camera discovery; the cameras it already knows are reported too, on the
  // Internal pool. Throws "ExternalCameraDiscovery::StartDiscovering already active".
  void StartDiscovering() override;
  // Lets go of the camera discovery. Throws "ExternalCameraDiscovery::StopDiscovering not
  // active".
  void StopDiscovering() override;
  // The feeds, in ascending byte order of the cameras' device identifiers.
  std::vector<std::shared_ptr<InputStreamGroup>> GetConnections() const override;

  bool DiscoverIpCameras() const;
  bool DiscoverUsbCameras() const;

 private:
  struct State;

  const std::shared_ptr<State> mState;  // handlers hold it weakly
};
