#pragma once

#include <core/sensor/SensorAverager.h>

#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The speed of a pulse sensor, averaged over a time span. It is fed the sensor's running pulse
// count with the time of each reading; the pulses since the last reference point, more than
// kMinimumIntervalSeconds ago, give one rate, Δcount × 60 / (Δt × pulses per round) (rev/min for
// "SensorTypeRpm"; the same formula in the unit of the sensor for "SensorTypeMph" and
// "SensorTypeKmh"). The last round(window / kMinimumIntervalSeconds) rates are kept in a ring and
// their mean is the value. A reading back in time, a count below the reference, a gap between
// readings longer than the window, or pulses that have stopped (no pulse for longer than the
// window and than twice the interval of the newest rate) start afresh, and the value reads 0
// until new rates come. Pulses further apart than the window still give their rate: 30 rev/min
// of one pulse per round read 30 in a window of 1 s.
// One thread may feed it while others read it.
class RpmAverager : public SensorAverager {
 public:
  // The shortest interval of one rate: the float 0.05 s, widened.
  static constexpr double kMinimumIntervalSeconds = static_cast<double>(0.05f);
  // The rounds descriptions of the three sensor types.
  static constexpr const char* kPulsesPerRound = "Pulses per round";
  static constexpr const char* kHzPerMph = "Hz per mph";
  static constexpr const char* kHzPerKmh = "Hz per Km/h";

  // An averager for "SensorTypeRpm", "SensorTypeMph" and "SensorTypeKmh"; an empty pointer for
  // any other type, and for a pulses-per-round value that is not a positive finite number (no
  // speed could be derived from it).
  static std::shared_ptr<RpmAverager> Create(double pulsesPerRound, double secondsToAverage,
                                             const std::string& sensorId);

  RpmAverager(double pulsesPerRound, double secondsToAverage, std::string sensorId = "SensorTypeRpm",
              std::string roundsDescription = kPulsesPerRound);

  void NewDataReceived(long long pulseCount, const ZqTimestamp& time) override;
  // The mean of the kept rates, never below 0; 0 before the first rate after a reset.
  float GetRpmValue() const;
  double GetValue() const override { return GetRpmValue(); }
  // The time of the newest rate; the default timestamp when there is none since the last reset.
  ZqTimestamp GetTimestampValue() const override;
  // The averaging window in seconds, at least kMinimumIntervalSeconds.
  double GetSecondsToAverage() const override { return mSecondsToAverage; }
  std::unique_ptr<SensorAverager> Clone() const override;
  std::string GetSensorId() const override { return mSensorId; }
  const std::string& SensorId() const { return mSensorId; }
  double GetPulsesPerRound() const override { return mPulsesPerRound; }
  std::string GetRoundsDescription() const override { return mRoundsDescription; }
  // The number of rates the ring holds.
  int GetSlotCount() const { return mSlotCount; }

 private:
  void ResetLocked(long long pulseCount);

  const double mPulsesPerRound;
  const double mSecondsToAverage;
  const int mSlotCount;
  const std::string mSensorId;
  const std::string mRoundsDescription;
  mutable std::mutex mMutex;  // guards everything below it
  bool mPrimed = false;
  int mRateCount = 0;
  long long mReferenceCount = 0;
  ZqTimestamp mReferenceTime;
  ZqTimestamp mLastReadingTime;
  double mNewestRateIntervalSeconds = 0.0;  // the time the newest rate covers
  std::vector<float> mRates;
  std::vector<ZqTimestamp> mRateTimes;
  int64_t mWriteIndex = 0;
};
