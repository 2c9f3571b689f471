#include <core/sensor/RpmAverager.h>

#include <algorithm>
#include <cmath>

std::shared_ptr<RpmAverager> RpmAverager::Create(double pulsesPerRound, double secondsToAverage,
                                                 const std::string& sensorType) {
  if (sensorType != "SensorTypeRpm" && sensorType != "SensorTypeMph" && sensorType != "SensorTypeKmh") {
    return nullptr;
  }
  if (!std::isfinite(pulsesPerRound) || pulsesPerRound <= 0.0) {
    return nullptr;
  }
  return std::make_shared<RpmAverager>(pulsesPerRound, secondsToAverage);
}

RpmAverager::RpmAverager(double pulsesPerRound, double secondsToAverage)
    : mPulsesPerRound(pulsesPerRound),
      // A NaN span fails the comparison and becomes the minimum too.
      mSecondsToAverage(secondsToAverage >= kMinimumIntervalSeconds ? secondsToAverage : kMinimumIntervalSeconds),
      mSpeedCount(std::max<std::size_t>(
          1, static_cast<std::size_t>(std::min(std::round(mSecondsToAverage / kMinimumIntervalSeconds), 1e6)))) {}

void RpmAverager::NewDataReceived(long long counter, const ZqTimestamp& time) {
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

double RpmAverager::GetValue() const {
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
