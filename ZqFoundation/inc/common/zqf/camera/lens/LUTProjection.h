#pragma once

#include <zqf/camera/lens/LensProjection.h>
#include <zqf/camera/lens/ZqRadialDistortionLookupTable.h>

// A projection through a lookup table of lens radius over the angle from the optical axis. Lens
// to room gives directions with z = 1. Parameters: "lut", a list of "values" (radii, >= 0 and
// strictly increasing) and "maxAngleInDeg" (the angle of the last value). Starts with the linear
// table from 0 degrees (radius 0) to 90 degrees (radius 1).
class LUTProjection final : public LensProjection {
 public:
  ZqPoint2<float> CalculateCameraToLensCoordinates(const ZqPoint3<float>& point) const override;
  ZqPoint3<float> CalculateLensToRoomVector(const ZqPoint2<float>& point) const override;
  // Also throws the table's errors; the previous table is then kept.
  void SetLensProjectionParametersAsKeyValueList(ZqKeyValueList parameters) override;
  // "lut" with "maxAngleInDeg" and "values".
  ZqKeyValueList AsListInternal() const override;

  const ZqRadialDistortionLookupTable& GetLookupTable() const { return mTable; }

 private:
  ZqRadialDistortionLookupTable mTable;
};
