#pragma once

#include <memory>
#include <vector>

class CameraLens;
class ZqVideoCamera;

// The cameras wired to the unit over MIPI, as arrays with built-in MIPI cameras find them. This
// platform has no MIPI cameras: both lists are empty.
class ZqMipiVideoCameraDiscovery {
 public:
  // The MIPI cameras of the unit, made with the given lenses in index order.
  std::vector<std::shared_ptr<ZqVideoCamera>> GetVideoCameras(
      const std::vector<std::shared_ptr<const CameraLens>>& lenses) const;
  // The MIPI cameras found on the unit.
  std::vector<std::shared_ptr<ZqVideoCamera>> DiscoverMipiCameras() const;
  // The MIPI cameras found on the unit, made with the given lenses in index order.
  std::vector<std::shared_ptr<ZqVideoCamera>> DiscoverMipiCameras(
      const std::vector<std::shared_ptr<const CameraLens>>& lenses) const;
};
