#include <core/sensor/RpmAverager.h>

#include <algorithm>
#include <cmath>
#include <utility>

std::shared_ptr<RpmAverager> RpmAverager::Create(double pulsesPerRound, double secondsToAverage,
                                                 const std::string& sensorType) {
  const char* description = nullptr;
  if (sensorType == "SensorTypeRpm") {
    description = kPulsesPerRound;
  } else if (sensorType == "SensorTypeMph") {
    description = kHzPerMph;
  } else if (sensorType == "SensorTypeKmh") {
    description = kHzPerKmh;
  } else {
    return nullptr;
  }
  if (!std::isfinite(pulsesPerRound) || pulsesPerRound <= 0.0) {
    return nullptr;
  }
  return std::make_shared<RpmAverager>(pulsesPerRound, secondsToAverage, description);
}

RpmAverager::RpmAverager(double pulsesPerRound, double secondsToAverage, std::string scaleDescription)
    : mPulsesPerRound(pulsesPerRound),
      // A NaN span fails the comparison and becomes the minimum too.
      mSecondsToAverage(secondsToAverage >= kMinimumIntervalSeconds ? secondsToAverage : kMinimumIntervalSeconds),
      mSpeedCount(std::max<std::size_t>(
          1, static_cast<std::size_t>(std::min(std::round(mSecondsToAverage / kMinimumIntervalSeconds), 1e6)))),
      mScaleDescription(std::move(scaleDescription)) {}

std::unique_ptr<SensorAverager> RpmAverager::Clone() const {
  return std::make_unique<RpmAverager>(mPulsesPerRound, mSecondsToAverage, mScaleDescription);
}

void RpmAverager::NewDataReceived(long long counter, const ZqTimestamp& time) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mHasReference) {
    mHasReference = true;
    mReferenceCounter = counter;
    mReferenceTime = time;
    return;
  }
  const double seconds = (time - mReferenceTime).GetSeconds();
  if (!(seconds > kMinimumIntervalSeconds)) {
    return;
  }
  // The difference in double: counters far apart must not overflow.
  const double pulses = static_cast<double>(counter) - static_cast<double>(mReferenceCounter);
  const double speed = pulses * 60.0 / (seconds * mPulsesPerRound);
  mSpeeds.push_back(speed);
  while (mSpeeds.size() > mSpeedCount) {
    mSpeeds.pop_front();
  }
  mReferenceCounter = counter;
  mReferenceTime = time;
  mLatestSpeedTime = time;
}

ZqTimestamp RpmAverager::GetTimestampValue() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLatestSpeedTime;
}

double RpmAverager::GetValue() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mSpeeds.empty()) {
    return 0.0;
  }
  double sum = 0.0;
  for (double speed : mSpeeds) {
    sum += speed;
  }
  const double mean = sum / static_cast<double>(mSpeeds.size());
  return mean > 0.0 ? mean : 0.0;
}
