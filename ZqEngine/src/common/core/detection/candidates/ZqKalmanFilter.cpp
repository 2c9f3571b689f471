#include <core/detection/candidates/ZqKalmanFilter.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

struct ZqKalmanFilter::State {
  cv::KalmanFilter filter;
  bool firstMeasurement = true;
};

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
    const cv::Mat start = (cv::Mat_<float>(4, 1) << measured.x, measured.y, 0.0f, 0.0f);
    start.copyTo(filter.statePre);
    start.copyTo(filter.statePost);
    mState->firstMeasurement = false;
  }
  filter.predict();
  const cv::Mat measurement = (cv::Mat_<float>(2, 1) << measured.x, measured.y);
  const cv::Mat& corrected = filter.correct(measurement);
  return {corrected.at<float>(0), corrected.at<float>(1)};
}

ZqKeyValueList ZqKalmanFilter::AsList() const {
  return ZqKeyValueList{{"processNoise", static_cast<double>(mProcessNoise)},
                        {"measurementNoise", static_cast<double>(mMeasurementNoise)}};
}

ZqKalmanFilter ZqKalmanFilter::Clone() const {
  ZqKalmanFilter copy(*this);
  copy.mState = std::make_shared<State>();
  const cv::KalmanFilter& from = mState->filter;
  cv::KalmanFilter& to = copy.mState->filter;
  // cv::Mat copies share their data; every matrix is cloned.
  to.statePre = from.statePre.clone();
  to.statePost = from.statePost.clone();
  to.transitionMatrix = from.transitionMatrix.clone();
  to.controlMatrix = from.controlMatrix.clone();
  to.measurementMatrix = from.measurementMatrix.clone();
  to.processNoiseCov = from.processNoiseCov.clone();
  to.measurementNoiseCov = from.measurementNoiseCov.clone();
  to.errorCovPre = from.errorCovPre.clone();
  to.gain = from.gain.clone();
  to.errorCovPost = from.errorCovPost.clone();
  to.temp1 = from.temp1.clone();
  to.temp2 = from.temp2.clone();
  to.temp3 = from.temp3.clone();
  to.temp4 = from.temp4.clone();
  to.temp5 = from.temp5.clone();
  copy.mState->firstMeasurement = mState->firstMeasurement;
  return copy;
}
