#pragma once

#include <core/projection/ImageProjectionConverter.h>

#include <cstdint>
#include <memory>
#include <vector>

class CameraLens;

// The converter on the processor: each view pixel takes the picture pixel its direction falls
// on through the lens (the one whose square holds the lens point), nothing in between. The map
// from view pixels to picture pixels is made again when the transform or a size changes.
class NearestNeighbourProjectionConverter : public ImageProjectionConverter {
 public:
  // Throws ZqException (InvalidInput) without a lens.
  explicit NearestNeighbourProjectionConverter(std::shared_ptr<const CameraLens> lens);

  void ReprojectToRectilinearImage(const std::shared_ptr<const RawRgbImage>& source,
                                   const std::shared_ptr<RawRgbImage>& target) override;

 private:
  void UpdateMap(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight);

  std::shared_ptr<const CameraLens> mLens;
  // Per view pixel the picture pixel's index, or -1 outside the picture.
  std::vector<int64_t> mMap;
  int32_t mSourceWidth = 0;
  int32_t mSourceHeight = 0;
  int32_t mTargetWidth = 0;
  int32_t mTargetHeight = 0;
};
