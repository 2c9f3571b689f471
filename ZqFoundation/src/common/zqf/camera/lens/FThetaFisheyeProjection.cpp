/*
 * Maps directions to lens points and back with the radius proportional to the angle from the z
 * axis. With an opening angle of 60 degrees, a ray 30 degrees off the axis lands at radius 0.5.
 */
#include <zqf/camera/lens/FThetaFisheyeProjection.h>

#include <zqf/value/ZqKeyValueList.h>

#include <cmath>

ZqPoint2<float> FThetaFisheyeProjection::CalculateCameraToLensCoordinates(const ZqPoint3<float>& point) const {
  const float r = std::sqrt(point.x * point.x + point.y * point.y);
  const float theta = std::atan2(r, point.z);
  const float rho = theta / GetOpeningAngleRadians();
  const float phi = std::atan2(point.y, point.x);
  return {rho * std::cos(phi), rho * std::sin(phi)};
}

// Inverse of the mapping above; the result has unit length because its parts are sines and
// cosines.
ZqPoint3<float> FThetaFisheyeProjection::CalculateLensToRoomVector(const ZqPoint2<float>& point) const {
  const float rho = std::sqrt(point.x * point.x + point.y * point.y);
  const float phi = std::atan2(point.y, point.x);
  const float theta = rho * GetOpeningAngleRadians();
  const float sinTheta = std::sin(theta);
  return {std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, std::cos(theta)};
}

ZqKeyValueList FThetaFisheyeProjection::AsListInternal() const { return {}; }
