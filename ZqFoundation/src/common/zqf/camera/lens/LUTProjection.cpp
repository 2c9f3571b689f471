/*
 * Maps between directions and lens points through a radial lookup table, so the angles come from
 * the table and not from the opening angle. The table travels under the key "lut" when parameters
 * are read or listed.
 */
#include <zqf/camera/lens/LUTProjection.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <utility>

ZqPoint2<float> LUTProjection::CalculateCameraToLensCoordinates(const ZqPoint3<float>& point) const {
  const float r = std::sqrt(point.x * point.x + point.y * point.y);
  const float theta = std::atan2(r, point.z);
  const float rho = mTable.AngleToRadius(ZqAngle<double>::Rad(static_cast<double>(theta)));
  // On the axis r is 0 and the division would give NaN, so the centre is returned directly.
  if (r != 0.0f) {
    return {point.x * rho / r, point.y * rho / r};
  }
  return {0.0f, 0.0f};
}

ZqPoint3<float> LUTProjection::CalculateLensToRoomVector(const ZqPoint2<float>& point) const {
  const float rho = std::sqrt(point.x * point.x + point.y * point.y);
  const float phi = std::atan2(point.y, point.x);
  // With z fixed at 1, the tangent is the distance from the axis: 45 degrees gives 1.
  const float g = std::tan(static_cast<float>(mTable.RadiusToAngle(static_cast<double>(rho)).Rad()));
  return {g * std::cos(phi), g * std::sin(phi), 1.0f};
}

void LUTProjection::SetLensProjectionParametersAsKeyValueList(ZqKeyValueList parameters) {
  LensProjection::SetLensProjectionParametersAsKeyValueList(parameters);
  mTable = ZqRadialDistortionLookupTable::FromKeyValueList(parameters.Get("lut").GetKeyValueList());
}

ZqKeyValueList LUTProjection::AsListInternal() const {
  ZqKeyValueList list;
  list.Add({"lut", mTable.AsList()});
  return list;
}
