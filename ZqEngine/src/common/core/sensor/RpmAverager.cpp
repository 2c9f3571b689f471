#include <core/sensor/RpmAverager.h>

#include <algorithm>
#include <cmath>
#include <utility>

std::shared_ptr<RpmAverager> RpmAverager::Create(double pulsesPerRound, double secondsToAverage,
                                                 const std::string& sensorId) {
  const char* description = nullptr;
  if (sensorId == "SensorTypeRpm") {
    description = kPulsesPerRound;
  } else if (sensorId == "SensorTypeMph") {
    description = kHzPerMph;
  } else if (sensorId == "SensorTypeKmh") {
    description = kHzPerKmh;
  } else {
    return nullptr;
  }
  if (!std::isfinite(pulsesPerRound) || pulsesPerRound <= 0.0) {
    return nullptr;
  }
  return std::make_shared<RpmAverager>(pulsesPerRound, secondsToAverage, sensorId, description);
}

RpmAverager::RpmAverager(double pulsesPerRound, double secondsToAverage, std::string sensorId,
                         std::string roundsDescription)
    : mPulsesPerRound(pulsesPerRound),
      // A NaN window fails the comparison and becomes the minimum too.
      mSecondsToAverage(secondsToAverage > kMinimumIntervalSeconds ? secondsToAverage : kMinimumIntervalSeconds),
      // std::round rounds halves away from zero; a huge window is capped so the ring stays small.
      mSlotCount(std::max(1, static_cast<int>(std::min(std::round(mSecondsToAverage / kMinimumIntervalSeconds), 1e6)))),
      mSensorId(std::move(sensorId)),
      mRoundsDescription(std::move(roundsDescription)),
      mRates(static_cast<size_t>(mSlotCount), 0.0f),
      mRateTimes(static_cast<size_t>(mSlotCount)) {}

std::unique_ptr<SensorAverager> RpmAverager::Clone() const {
  return std::make_unique<RpmAverager>(mPulsesPerRound, mSecondsToAverage, mSensorId, mRoundsDescription);
}

void RpmAverager::ResetLocked(long long pulseCount) {
  std::fill(mRates.begin(), mRates.end(), 0.0f);
  mWriteIndex = 0;
  mRateCount = 0;
  mReferenceCount = pulseCount;
  mReferenceTime = ZqTimestamp();
  mPrimed = false;
}

void RpmAverager::NewDataReceived(long long pulseCount, const ZqTimestamp& time) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The pulses exactly in 128 bits: counts far apart must not overflow.
  double delta = static_cast<double>(static_cast<__int128>(pulseCount) - static_cast<__int128>(mReferenceCount));
  const bool inOrder = !(time < mLastReadingTime);
  const bool withinWindow = std::abs((time - mLastReadingTime).GetSeconds()) <= mSecondsToAverage;
  // Pulses that have stopped: no pulse for longer than the window and than twice the interval
  // of the newest rate, so that the speed is below half of that rate. A slow machine whose
  // pulses come further apart than the window keeps its rate.
  const double referenceAge = (time - mReferenceTime).GetSeconds();
  const bool stopped =
      mRateCount > 0 && referenceAge > mSecondsToAverage && referenceAge > 2.0 * mNewestRateIntervalSeconds;
  if (!(mPrimed && inOrder && withinWindow && !stopped && pulseCount >= mReferenceCount)) {
    ResetLocked(pulseCount);
    delta = std::max(delta, 0.0);
  }
  const double elapsed = (time - mReferenceTime).GetSeconds();
  if (elapsed > kMinimumIntervalSeconds && delta != 0.0) {
    if (mPrimed) {
      const size_t slot = static_cast<size_t>(mWriteIndex % mSlotCount);
      mRates[slot] = static_cast<float>(delta * 60.0 / (elapsed * mPulsesPerRound));
      mRateTimes[slot] = time;
      mNewestRateIntervalSeconds = elapsed;
      ++mWriteIndex;
      ++mRateCount;
    } else {
      mPrimed = true;
    }
    mReferenceCount = pulseCount;
    mReferenceTime = time;
  }
  mLastReadingTime = time;
}

ZqTimestamp RpmAverager::GetTimestampValue() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mRateCount == 0) {
    return ZqTimestamp();
  }
  return mRateTimes[static_cast<size_t>((mWriteIndex - 1) % mSlotCount)];
}

float RpmAverager::GetRpmValue() const {
  std::lock_guard<std::mutex> lock(mMutex);
  const int m = std::min(mRateCount, mSlotCount);
  if (m == 0 || !mPrimed) {
    return 0.0f;
  }
  double sum = 0.0;
  for (int i = 0; i < m; ++i) {
    sum += static_cast<double>(mRates[static_cast<size_t>(i)]);
  }
  const float mean = static_cast<float>(sum / m);
  return mean > 0.0f ? mean : 0.0f;
}
