#pragma once

#include <zqf/camera/lens/LensProjection.h>

// The equidistant fisheye: the lens radius grows with the angle from the optical axis, radius 1
// at the opening angle. Lens to room gives unit vectors. No parameters beyond the opening angle.
class FThetaFisheyeProjection final : public LensProjection {
 public:
  ZqPoint2<float> CalculateCameraToLensCoordinates(const ZqPoint3<float>& point) const override;
  ZqPoint3<float> CalculateLensToRoomVector(const ZqPoint2<float>& point) const override;
  // An empty list.
  ZqKeyValueList AsListInternal() const override;
};
