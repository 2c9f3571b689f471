/*
 * Answers each MIPI camera query with an empty list, so callers find no cameras here, whatever
 * lenses they pass in.
 */
#include <zqf/camera/video/ZqMipiVideoCameraDiscovery.h>

std::vector<std::shared_ptr<ZqVideoCamera>> ZqMipiVideoCameraDiscovery::GetVideoCameras(
    const std::vector<std::shared_ptr<const CameraLens>>&) const {
  return {};
}

std::vector<std::shared_ptr<ZqVideoCamera>> ZqMipiVideoCameraDiscovery::DiscoverMipiCameras() const { return {}; }

std::vector<std::shared_ptr<ZqVideoCamera>> ZqMipiVideoCameraDiscovery::DiscoverMipiCameras(
    const std::vector<std::shared_ptr<const CameraLens>>&) const {
  return {};
}
