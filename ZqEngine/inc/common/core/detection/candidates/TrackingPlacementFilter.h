#pragma once

#include <core/detection/candidates/ZqKalmanFilter.h>

#include <zqf/geometry/ZqPoint3.h>

#include <memory>
#include <optional>
#include <vector>

// What a target candidate passes each new position through before it stores it. A filter may
// keep state; it belongs to its candidate's thread.
class TrackingPlacementFilter {
 public:
  virtual ~TrackingPlacementFilter() = default;
  // The position to store for the measured one.
  virtual ZqPoint3<float> Update(ZqPoint3<float> position) = 0;
  // The filter's changing state as numbers, and the return to a state saved so, which must not
  // throw (an update that fails is undone with it). Filters without changing state save nothing.
  virtual void SaveState(std::vector<float>& state) const { state.clear(); }
  virtual void RestoreState(const std::vector<float>&) noexcept {}
};

// Smooths x and y with a Kalman filter (process noise 1e-4, measurement noise (50 tan 2.5 deg)^2)
// and keeps z.
class KalmanTrackingPlacementFilter : public TrackingPlacementFilter {
 public:
  static constexpr float kProcessNoise = 1e-4f;
  // (50 x tan 2.5 degrees)^2, computed in double.
  static const float kMeasurementNoise;

  KalmanTrackingPlacementFilter();
  ZqPoint3<float> Update(ZqPoint3<float> position) override;
  void SaveState(std::vector<float>& state) const override { mKalmanFilter.SaveState(state); }
  void RestoreState(const std::vector<float>& state) noexcept override { mKalmanFilter.RestoreState(state); }

  const ZqKalmanFilter& GetKalmanFilter() const { return mKalmanFilter; }

 private:
  ZqKalmanFilter mKalmanFilter;
};

// Extrapolates from a reference position: p + (p - reference), or p without a reference. The
// reference never changes.
class VelocityTrackingPlacementFilter : public TrackingPlacementFilter {
 public:
  VelocityTrackingPlacementFilter() = default;
  explicit VelocityTrackingPlacementFilter(ZqPoint3<float> reference) : mReference(reference) {}
  ZqPoint3<float> Update(ZqPoint3<float> position) override;

 private:
  std::optional<ZqPoint3<float>> mReference;
};

// Passes every position through unchanged.
class NoopTrackingPlacementFilter : public TrackingPlacementFilter {
 public:
  ZqPoint3<float> Update(ZqPoint3<float> position) override { return position; }
};
