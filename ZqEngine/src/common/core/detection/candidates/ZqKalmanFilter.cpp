#include <core/detection/candidates/ZqKalmanFilter.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <array>

// The state (x, y, vx, vy) with the transition [[I, I], [0, I]], the measurement [I, 0], process
// and measurement noise covariances q I and r I and the identity as the first error covariance
// keeps x and y apart: the 4 x 4 error covariance is two equal 2 x 2 blocks, one per axis, over
// (position, velocity). One such block stands for both.
//
// The arithmetic follows the general matrix form step by step (predict: x' = A x, P' = (A P) A^T
// + Q; correct: S = H P' H^T + R, K = (S^-1 H P')^T, x = x' + K (z - H x'), P = P' - K H P'):
// every product sum is taken in double and rounded to float where the general form stores a
// matrix, so that the filter answers as that form does (the velocity gain reads the block's
// upper right element, as (S^-1 H P')^T does, and P loses its symmetry by rounding alike).
struct ZqKalmanFilter::State {
  // Position and velocity per axis: x, y, vx, vy.
  std::array<float, 4> statePre{};
  std::array<float, 4> statePost{};
  // One axis's block, row by row: (position, position), (position, velocity), (velocity,
  // position), (velocity, velocity).
  std::array<float, 4> errorCovPre{};
  std::array<float, 4> errorCovPost{1.0f, 0.0f, 0.0f, 1.0f};
  bool firstMeasurement = true;
};

namespace {

constexpr size_t kSavedCount = 4 + 4 + 4 + 4 + 1;

float Rounded(double value) { return static_cast<float>(value); }

}  // namespace

ZqKalmanFilter::ZqKalmanFilter(float processNoise, float measurementNoise)
    : mState(std::make_shared<State>()), mProcessNoise(processNoise), mMeasurementNoise(measurementNoise) {}

ZqKalmanFilter::ZqKalmanFilter(const ZqKeyValueList& settings)
    : ZqKalmanFilter(static_cast<float>(settings.Get("processNoise").ConvertToDouble()),
                     static_cast<float>(settings.Get("measurementNoise").ConvertToDouble())) {}

ZqPoint2<float> ZqKalmanFilter::FilterTrackPosition(ZqPoint2<float> measured) {
  State& s = *mState;
  if (s.firstMeasurement) {
    s.statePost = {measured.x, measured.y, 0.0f, 0.0f};
    s.firstMeasurement = false;
  }
  const double q = mProcessNoise;
  const double r = mMeasurementNoise;

  // Predict.
  const std::array<float, 4>& x = s.statePost;
  s.statePre = {Rounded(double{x[0]} + x[2]), Rounded(double{x[1]} + x[3]), x[2], x[3]};
  const std::array<float, 4>& p = s.errorCovPost;
  const float t00 = Rounded(double{p[0]} + p[2]);
  const float t01 = Rounded(double{p[1]} + p[3]);
  const float t10 = p[2];
  const float t11 = p[3];
  s.errorCovPre = {Rounded(double{t00} + t01 + q), t01, Rounded(double{t10} + t11), Rounded(double{t11} + q)};

  // Correct.
  const std::array<float, 4>& pre = s.errorCovPre;
  const double residualVariance = Rounded(double{pre[0]} + r);
  const float positionGain = Rounded(pre[0] / residualVariance);
  const float velocityGain = Rounded(pre[1] / residualVariance);
  const float dx = Rounded(double{measured.x} - s.statePre[0]);
  const float dy = Rounded(double{measured.y} - s.statePre[1]);
  s.statePost = {Rounded(double{positionGain} * dx + s.statePre[0]), Rounded(double{positionGain} * dy + s.statePre[1]),
                 Rounded(double{velocityGain} * dx + s.statePre[2]),
                 Rounded(double{velocityGain} * dy + s.statePre[3])};
  s.errorCovPost = {
      Rounded(-(double{positionGain} * pre[0]) + pre[0]), Rounded(-(double{positionGain} * pre[1]) + pre[1]),
      Rounded(-(double{velocityGain} * pre[0]) + pre[2]), Rounded(-(double{velocityGain} * pre[1]) + pre[3])};
  return {s.statePost[0], s.statePost[1]};
}

ZqKeyValueList ZqKalmanFilter::AsList() const {
  return ZqKeyValueList{{"processNoise", static_cast<double>(mProcessNoise)},
                        {"measurementNoise", static_cast<double>(mMeasurementNoise)}};
}

void ZqKalmanFilter::SaveState(std::vector<float>& state) const {
  const State& s = *mState;
  state.resize(kSavedCount);
  auto at = state.begin();
  for (const std::array<float, 4>* values : {&s.statePre, &s.statePost, &s.errorCovPre, &s.errorCovPost}) {
    at = std::copy(values->begin(), values->end(), at);
  }
  *at = s.firstMeasurement ? 1.0f : 0.0f;
}

void ZqKalmanFilter::RestoreState(const std::vector<float>& state) noexcept {
  State& s = *mState;
  size_t at = 0;
  for (std::array<float, 4>* values : {&s.statePre, &s.statePost, &s.errorCovPre, &s.errorCovPost}) {
    for (float& value : *values) {
      if (at < state.size()) value = state[at++];
    }
  }
  if (at < state.size()) s.firstMeasurement = state[at] != 0.0f;
}
