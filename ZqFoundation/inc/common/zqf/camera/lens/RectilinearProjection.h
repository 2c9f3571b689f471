#pragma once

#include <zqf/camera/lens/LensProjection.h>

#include <vector>

// The pinhole projection, x = 1 at the horizontal edge of the picture, with an optional radial
// distortion correction y = g(r) / g(1), g(r) = r - (k3 r^3 + k5 r^5 + k7 r^7), so that radius 1
// stays fixed. The correction is tabulated at 401 radii from 0 to 2 and interpolated linearly
// both ways; above radius 2 a straight continuation line is used. Lens to room gives directions
// with z = 1.
//
// Parameters: "Radial distortion correction" (boolean, or an integer where 1 means on), "3rd
// order correction factor", "5th order correction factor", "7th order correction factor", all
// required (a missing one throws the key-value list's error). Points at z = 0, or factors
// summing to 1, give non-finite results.
class RectilinearProjection final : public LensProjection {
 public:
  RectilinearProjection();

  ZqPoint2<float> CalculateCameraToLensCoordinates(const ZqPoint3<float>& point) const override;
  ZqPoint3<float> CalculateLensToRoomVector(const ZqPoint2<float>& point) const override;
  // Rebuilds the correction table.
  void SetLensProjectionParametersAsKeyValueList(ZqKeyValueList parameters) override;
  // The flag and the three factors, in that order.
  ZqKeyValueList AsListInternal() const override;

  // Rebuilds the table and the continuation line from the flag and the factors.
  void UpdateCorrectionFunctionLookupTable();
  // The corrected radius of a radius; the continuation line above 2.
  float ApplyRadialCorrection(float radius) const;
  // The radius of a corrected radius; above the continuation line's start the line inverted.
  float ReverseRadialCorrection(float corrected) const;
  // g(r), unnormalised.
  float RadialCorrectionFunction(float radius) const;

  bool IsCorrectionEnabled() const { return mCorrectionEnabled; }

 private:
  struct Sample {
    float radius;
    float corrected;
  };

  bool mCorrectionEnabled = false;
  float mK3 = 0.0f;
  float mK5 = 0.0f;
  float mK7 = 0.0f;
  // The same samples ordered by radius and by corrected radius, each value held once.
  std::vector<Sample> mByRadius;
  std::vector<Sample> mByCorrected;
  // The continuation line y = slope r + intercept, and g(2) where it starts.
  float mSlope = 1.0f;
  float mIntercept = 0.0f;
  float mCorrectedAtTwo = 2.0f;
};
