#pragma once

#include <zqf/geometry/ZqAngle.h>

#include <vector>

class ZqKeyValueList;

// A lens radius per angle from the optical axis, sampled at equal angle steps from 0 to the
// maximum angle and interpolated linearly between the samples. A value, immutable once built.
class ZqRadialDistortionLookupTable {
 public:
  // The table of the linear map from 0 degrees (radius 0) to 90 degrees (radius 1).
  ZqRadialDistortionLookupTable();
  // values[i] is the radius at the angle i x maxAngle / (n - 1). Throws std::invalid_argument
  // "ZqRadialDistortionLookupTable LUT needs to represent a monotonic function with positive
  // values." unless the values are >= 0 and strictly increasing, and "ZqRadialDistortionLookupTable
  // LUT needs at least one value." for none.
  ZqRadialDistortionLookupTable(const std::vector<double>& values, ZqAngle<double> maxAngle);
  // From "values" (list of numbers) and "maxAngleInDeg" (number), with the errors above and the
  // key-value list's errors for a missing key or a value of the wrong kind.
  static ZqRadialDistortionLookupTable FromKeyValueList(const ZqKeyValueList& list);
  // "maxAngleInDeg" (as read) then "values".
  ZqKeyValueList AsList() const;

  // The interpolated radius, rounded to single precision; the last value from the last sample on
  // (no extrapolation), the first one below angle 0.
  float AngleToRadius(ZqAngle<double> angle) const;
  // The angle of a radius: 0 up to the first value, the maximum angle from the last value on.
  ZqAngle<double> RadiusToAngle(double radius) const;

  ZqAngle<double> GetMaxAngle() const { return mMaxAngle; }
  ZqAngle<double> GetAngleStep() const { return mAngleStep; }
  const std::vector<double>& GetValues() const { return mValues; }

 private:
  ZqAngle<double> mMaxAngle;
  // As given, so that the stored form comes back exactly.
  double mMaxAngleDegrees = 90.0;
  ZqAngle<double> mAngleStep;
  std::vector<double> mValues;
};
