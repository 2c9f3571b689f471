/*
 * Adjusts a measured position through the filter's Update: one smooths x and y with a stateful
 * Kalman filter, the other extrapolates away from an optional reference.
 */
#include <core/detection/candidates/TrackingPlacementFilter.h>

#include <cmath>

// 50 * tan(2.5 degrees) is about 2.18, squared about 4.77.
const float KalmanTrackingPlacementFilter::kMeasurementNoise =
    static_cast<float>(std::pow(50.0 * std::tan(2.5 * 0.017453292519943295), 2.0));

KalmanTrackingPlacementFilter::KalmanTrackingPlacementFilter() : mKalmanFilter(kProcessNoise, kMeasurementNoise) {}

ZqPoint3<float> KalmanTrackingPlacementFilter::Update(ZqPoint3<float> position) {
  const ZqPoint2<float> filtered = mKalmanFilter.FilterTrackPosition(position.GetXY());
  return {filtered.x, filtered.y, position.z};
}

ZqPoint3<float> VelocityTrackingPlacementFilter::Update(ZqPoint3<float> position) {
  if (!mReference) return position;
  return position + (position - *mReference);
}
