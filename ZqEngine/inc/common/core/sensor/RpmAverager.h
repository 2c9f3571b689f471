#pragma once

#include <core/sensor/SensorAverager.h>

#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// The speed of a pulse sensor, averaged over a time span. It is fed the sensor's pulse counter
// with the time of each reading; from two readings more than kMinimumIntervalSeconds apart it
// derives one speed, Δcounter × 60 / (Δt × pulses per round) (rev/min for "SensorTypeRpm"; the
// same formula in the unit of the sensor for "SensorTypeMph" and "SensorTypeKmh"), and it keeps
// the last round(secondsToAverage / kMinimumIntervalSeconds) speeds (at least one).
// One thread may feed it while others read it.
class RpmAverager : public SensorAverager {
 public:
  static constexpr double kMinimumIntervalSeconds = 0.05;
  // The scale descriptions of the three sensor types.
  static constexpr const char* kPulsesPerRound = "Pulses per round";
  static constexpr const char* kHzPerMph = "Hz per mph";
  static constexpr const char* kHzPerKmh = "Hz per Km/h";

  // An averager for "SensorTypeRpm", "SensorTypeMph" and "SensorTypeKmh"; an empty pointer for
  // any other type, and for a pulses-per-round value that is not a positive finite number (no
  // speed could be derived from it).
  static std::shared_ptr<RpmAverager> Create(double pulsesPerRound, double secondsToAverage,
                                             const std::string& sensorType);

  RpmAverager(double pulsesPerRound, double secondsToAverage, std::string scaleDescription = kPulsesPerRound);

  // One reading of the pulse counter at the given time. Readings at most
  // kMinimumIntervalSeconds after the last one used are ignored (as are readings that go back in
  // time); a later one gives a new speed and becomes the reference of the next.
  void NewDataReceived(long long counter, const ZqTimestamp& time) override;
  // The mean of the kept speeds, never below 0; 0 before the first speed.
  double GetValue() const override;
  ZqTimestamp GetTimestampValue() const override;
  // The averaging span in seconds, at least kMinimumIntervalSeconds.
  double GetSecondsToAverage() const override { return mSecondsToAverage; }
  std::unique_ptr<SensorAverager> Clone() const override;
  std::string GetScaleDescription() const override { return mScaleDescription; }

 private:
  const double mPulsesPerRound;
  const double mSecondsToAverage;
  const std::size_t mSpeedCount;
  const std::string mScaleDescription;
  mutable std::mutex mMutex;  // guards everything below it
  bool mHasReference = false;
  long long mReferenceCounter = 0;
  ZqTimestamp mReferenceTime;
  ZqTimestamp mLatestSpeedTime;
  std::deque<double> mSpeeds;
};
