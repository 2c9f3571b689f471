#pragma once

#include <zqf/geometry/ZqPoint2.h>

#include <memory>
#include <vector>

class ZqKeyValueList;

// A two-dimensional position tracker: a constant-velocity Kalman filter over the state (x, y, vx,
// vy) with one time step per measurement, x and y measured, process noise and measurement noise
// covariances of the given values times the identity, and an identity error covariance at the
// start. The first measurement starts the track where it lies with no velocity. Its results are
// those of the general matrix form in float with double sums (as OpenCV's cv::KalmanFilter
// computes them) within rounding; a step allocates nothing.
//
// Key-value form: "processNoise" then "measurementNoise" (numbers).
//
// Copies share one filter state; nothing is synchronised, so all copies belong to one thread at a
// time.
class ZqKalmanFilter {
 public:
  ZqKalmanFilter(float processNoise, float measurementNoise);
  // Reads the key-value form; a missing key or a value that is not a number fails as
  // ZqKeyValueList::Get and ZqValue::ConvertToDouble do.
  explicit ZqKalmanFilter(const ZqKeyValueList& settings);

  // Predicts one step, corrects it with the measurement and returns the corrected position.
  ZqPoint2<float> FilterTrackPosition(ZqPoint2<float> measured);

  ZqKeyValueList AsList() const;

  float GetProcessNoise() const { return mProcessNoise; }
  float GetMeasurementNoise() const { return mMeasurementNoise; }

  // The changing state (the prior and posterior states and error covariances, whether the first
  // measurement is still awaited) as numbers, and the return to a state saved so. Restoring
  // allocates nothing and does not throw.
  void SaveState(std::vector<float>& state) const;
  void RestoreState(const std::vector<float>& state) noexcept;

 private:
  struct State;

  std::shared_ptr<State> mState;
  float mProcessNoise;
  float mMeasurementNoise;
};
