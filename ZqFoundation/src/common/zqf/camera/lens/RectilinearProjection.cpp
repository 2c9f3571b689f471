/*
 * Projects directions onto the lens plane and back with a pinhole model, optionally bent by a
 * radial polynomial with third, fifth and seventh order factors. The polynomial is sampled into
 * two tables, one ordered by radius for the forward direction and one by corrected radius for the
 * reverse. Radii beyond the tables follow a straight line. The tables and the line derive from the
 * flag and the factors, so any change to those must be followed by
 * UpdateCorrectionFunctionLookupTable.
 */
#include <zqf/camera/lens/RectilinearProjection.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kCorrection = CameraLens::kRadialDistortionCorrection;
constexpr const char* kK3 = CameraLens::k3rdOrderCorrectionFactor;
constexpr const char* kK5 = CameraLens::k5thOrderCorrectionFactor;
constexpr const char* kK7 = CameraLens::k7thOrderCorrectionFactor;

// The table's radii run from 0 in steps of 0.005 while they do not exceed 2.
constexpr float kTableStep = 0.005f;
constexpr float kTableEnd = 2.0f;

}  // namespace

RectilinearProjection::RectilinearProjection() { UpdateCorrectionFunctionLookupTable(); }

ZqPoint2<float> RectilinearProjection::CalculateCameraToLensCoordinates(const ZqPoint3<float>& point) const {
  const float t = std::tan(GetOpeningAngleRadians());
  if (!mCorrectionEnabled) {
    // Dividing by the tangent puts a ray at the opening angle on radius 1. At 45 degrees the
    // tangent is 1, so the point (1, 0, 2) maps to (0.5, 0).
    return {point.x / (t * point.z), point.y / (t * point.z)};
  }
  const float r = std::sqrt(point.x * point.x + point.y * point.y);
  const float corrected = ApplyRadialCorrection(r / (t * point.z));
  const float phi = std::atan2(point.y, point.x);
  return {corrected * std::cos(phi), corrected * std::sin(phi)};
}

ZqPoint3<float> RectilinearProjection::CalculateLensToRoomVector(const ZqPoint2<float>& point) const {
  const float t = std::tan(GetOpeningAngleRadians());
  if (!mCorrectionEnabled) {
    return {point.x * t, point.y * t, 1.0f};
  }
  const float rho = std::sqrt(point.x * point.x + point.y * point.y);
  // Undoes the forward steps in reverse order: first the correction, then the scaling by the
  // tangent.
  const float r = ReverseRadialCorrection(rho) * t;
  const float phi = std::atan2(point.y, point.x);
  return {r * std::cos(phi), r * std::sin(phi), 1.0f};
}

void RectilinearProjection::SetLensProjectionParametersAsKeyValueList(ZqKeyValueList parameters) {
  LensProjection::SetLensProjectionParametersAsKeyValueList(parameters);
  // All four are required: the key-value list's error names a missing one.
  const ZqValue& flag = parameters.Get(kCorrection);
  // The flag may be stored as a boolean or as a number; of the numbers, 1 alone switches the
  // correction on.
  const bool enabled = flag.GetValueType() == ZqValue::ZqValueType::Boolean ? flag.GetBoolean() : flag.GetInt() == 1;
  const float k3 = static_cast<float>(parameters.Get(kK3).GetDouble());
  const float k5 = static_cast<float>(parameters.Get(kK5).GetDouble());
  const float k7 = static_cast<float>(parameters.Get(kK7).GetDouble());
  // Members are assigned after all four values have been read, so a missing or unreadable one
  // throws before the correction flag, the factors or the tables change.
  mCorrectionEnabled = enabled;
  mK3 = k3;
  mK5 = k5;
  mK7 = k7;
  UpdateCorrectionFunctionLookupTable();
}

ZqKeyValueList RectilinearProjection::AsListInternal() const {
  ZqKeyValueList list;
  list.Add({kCorrection, mCorrectionEnabled});
  list.Add({kK3, static_cast<double>(mK3)});
  list.Add({kK5, static_cast<double>(mK5)});
  list.Add({kK7, static_cast<double>(mK7)});
  return list;
}

void RectilinearProjection::UpdateCorrectionFunctionLookupTable() {
  const float sum = mK3 + mK5 + mK7;
  mByRadius.clear();
  mByCorrected.clear();
  if (mCorrectionEnabled) {
    // Scales the curve so that radius 1 stays at 1, which keeps a ray at the opening angle in
    // place whatever the factors are.
    const float normalisation = 1.0f / (1.0f - sum);
    const auto lessCorrected = [](const Sample& a, const Sample& b) { return a.corrected < b.corrected; };
    // The radii grow, so only a corrected radius can repeat. The single-precision accumulation
    // ends at 1.9999983, the 401st radius.
    for (float r = 0.0f; r <= kTableEnd; r += kTableStep) {
      const float r2 = r * r;
      const float r3 = r2 * r;
      // Evaluates r - k3 r^3 - k5 r^5 - k7 r^7 in nested form. With mK3 = 0.1 and the others 0,
      // radius 0.5 becomes (0.5 - 0.0125) / 0.9, about 0.5417.
      const float y = (r - ((r2 * (mK7 * r2 + mK5) + mK3) * r3)) * normalisation;
      // NaN (factors summing to 1) has no place in the order of corrected radii.
      if (std::isnan(y)) {
        continue;
      }
      const Sample sample{r, y};
      // The polynomial can turn back, so corrected radii need not arrive in ascending order.
      // Inserting at the lower bound keeps mByCorrected sorted for the binary search in
      // ReverseRadialCorrection.
      const auto at = std::lower_bound(mByCorrected.begin(), mByCorrected.end(), sample, lessCorrected);
      // A repeated corrected radius is left out of both tables and the smaller radius stays. Two
      // equal neighbours would make the reverse interpolation divide by zero.
      if (at != mByCorrected.end() && at->corrected == y) {
        continue;
      }
      mByCorrected.insert(at, sample);
      mByRadius.push_back(sample);
    }
  }
  // g at 2 and at 2.005, unnormalised, as single-precision constants.
  const float atTwo = 2.0f - 8.0f * mK3 - 32.0f * (4.0f * mK7 + mK5);
  const float atTwoAndAStep = 2.005f - 8.060151f * mK3 - 32.40201f * (4.0200253f * mK7 + mK5);
  mCorrectedAtTwo = atTwo;
  mSlope = atTwoAndAStep - atTwo;
  mIntercept = atTwo - 2.0f * mSlope;
}

float RectilinearProjection::ApplyRadialCorrection(float radius) const {
  if (radius > kTableEnd) {
    return radius * mSlope + mIntercept;
  }
  // The table is empty while the correction is off; the projection methods check the flag before
  // they call this.
  if (mByRadius.empty()) {
    return std::nanf("");
  }
  // Finds the first sample beyond the radius and interpolates from the one before it. Radii rise
  // strictly, so the divisor is positive. With mK3 = 0.1 alone, radius 0.5025 lies halfway between
  // the samples near 0.5417 and 0.5468 and gives about 0.5442.
  const auto above = std::upper_bound(mByRadius.begin(), mByRadius.end(), radius,
                                      [](float r, const Sample& sample) { return r < sample.radius; });
  if (above == mByRadius.begin()) {
    return above->corrected;
  }
  // Between the last sample and 2 the last sample's value holds.
  if (above == mByRadius.end()) {
    return mByRadius.back().corrected;
  }
  const Sample& low = *(above - 1);
  return low.corrected + (above->corrected - low.corrected) * (radius - low.radius) / (above->radius - low.radius);
}

float RectilinearProjection::ReverseRadialCorrection(float corrected) const {
  // Negated so that NaN takes this branch and comes out as NaN instead of entering the binary
  // search.
  if (!(corrected <= mCorrectedAtTwo)) {
    // The continuation line inverted, so that radii beyond the table come back.
    return (corrected - mIntercept) / mSlope;
  }
  if (mByCorrected.empty()) {
    return std::nanf("");
  }
  const auto above = std::upper_bound(mByCorrected.begin(), mByCorrected.end(), corrected,
                                      [](float y, const Sample& sample) { return y < sample.corrected; });
  if (above == mByCorrected.begin()) {
    return above->radius;
  }
  // Corrected radii at or above the largest tabulated one, yet within the limit checked first, get
  // the radius of that last sample.
  if (above == mByCorrected.end()) {
    return mByCorrected.back().radius;
  }
  const Sample& low = *(above - 1);
  return low.radius + (corrected - low.corrected) * (above->radius - low.radius) / (above->corrected - low.corrected);
}

// Evaluates the bare polynomial without the table's normalisation: with mK3 = 0.1 alone, radius 1
// gives 0.9 here but 1 in the table.
float RectilinearProjection::RadialCorrectionFunction(float radius) const {
  const float r3 = radius * radius * radius;
  const float r5 = r3 * radius * radius;
  const float r7 = r5 * radius * radius;
  return radius - (mK3 * r3 + mK5 * r5 + mK7 * r7);
}
