#include <core/detection/candidates/ZqKalmanFilter.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

struct ZqKalmanFilter::State {
  cv::KalmanFilter filter;
  cv::Mat measurement = cv::Mat::zeros(2, 1, CV_32F);
  bool firstMeasurement = true;
};

namespace {

// The matrices of the filter's changing state, in the order they are saved.
cv::Mat* ChangingMatrices(cv::KalmanFilter& filter, size_t index) {
  cv::Mat* matrices[] = {&filter.statePre, &filter.statePost, &filter.errorCovPre, &filter.errorCovPost};
  return index < 4 ? matrices[index] : nullptr;
}

}  // namespace

ZqKalmanFilter::ZqKalmanFilter(float processNoise, float measurementNoise)
    : mState(std::make_shared<State>()), mProcessNoise(processNoise), mMeasurementNoise(measurementNoise) {
  cv::KalmanFilter& filter = mState->filter;
  filter.init(4, 2, 0, CV_32F);
  filter.transitionMatrix = (cv::Mat_<float>(4, 4) << 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1);
  cv::setIdentity(filter.measurementMatrix);
  cv::setIdentity(filter.processNoiseCov, cv::Scalar::all(processNoise));
  cv::setIdentity(filter.measurementNoiseCov, cv::Scalar::all(measurementNoise));
  cv::setIdentity(filter.errorCovPost, cv::Scalar::all(1));
}

ZqKalmanFilter::ZqKalmanFilter(const ZqKeyValueList& settings)
    : ZqKalmanFilter(static_cast<float>(settings.Get("processNoise").ConvertToDouble()),
                     static_cast<float>(settings.Get("measurementNoise").ConvertToDouble())) {}

ZqPoint2<float> ZqKalmanFilter::FilterTrackPosition(ZqPoint2<float> measured) {
  cv::KalmanFilter& filter = mState->filter;
  if (mState->firstMeasurement) {
    for (cv::Mat* state : {&filter.statePre, &filter.statePost}) {
      state->at<float>(0) = measured.x;
      state->at<float>(1) = measured.y;
      state->at<float>(2) = 0.0f;
      state->at<float>(3) = 0.0f;
    }
    mState->firstMeasurement = false;
  }
  filter.predict();
  mState->measurement.at<float>(0) = measured.x;
  mState->measurement.at<float>(1) = measured.y;
  const cv::Mat& corrected = filter.correct(mState->measurement);
  return {corrected.at<float>(0), corrected.at<float>(1)};
}

ZqKeyValueList ZqKalmanFilter::AsList() const {
  return ZqKeyValueList{{"processNoise", static_cast<double>(mProcessNoise)},
                        {"measurementNoise", static_cast<double>(mMeasurementNoise)}};
}

void ZqKalmanFilter::SaveState(std::vector<float>& state) const {
  state.clear();
  cv::KalmanFilter& filter = mState->filter;
  for (size_t k = 0; cv::Mat* matrix = ChangingMatrices(filter, k); ++k) {
    const auto* values = matrix->ptr<float>();
    state.insert(state.end(), values, values + matrix->total());
  }
  state.push_back(mState->firstMeasurement ? 1.0f : 0.0f);
}

void ZqKalmanFilter::RestoreState(const std::vector<float>& state) noexcept {
  cv::KalmanFilter& filter = mState->filter;
  size_t at = 0;
  for (size_t k = 0; cv::Mat* matrix = ChangingMatrices(filter, k); ++k) {
    auto* values = matrix->ptr<float>();
    for (size_t i = 0; i < matrix->total() && at < state.size(); ++i) values[i] = state[at++];
  }
  if (at < state.size()) mState->firstMeasurement = state[at] != 0.0f;
}
