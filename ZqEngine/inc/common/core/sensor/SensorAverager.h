#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <string>

// One value of a sensor for the views, made from the sensor's readings: fed on the thread that
// delivers the sensor's blocks and read on any other, so implementations guard their own state.
class SensorAverager {
 public:
  virtual ~SensorAverager() = default;

  // The sensor type the averager was made for ("SensorTypeRpm").
  virtual std::string GetSensorId() const = 0;
  // The averaged value; 0 before there is one.
  virtual double GetValue() const = 0;
  // The factor that turns pulses into rounds (or into the sensor's speed unit).
  virtual double GetPulsesPerRound() const = 0;
  // What that factor is, as the user reads it ("Pulses per round").
  virtual std::string GetRoundsDescription() const = 0;
  // The span in seconds over which the readings are averaged.
  virtual double GetSecondsToAverage() const = 0;
  // A new averager of the same kind and settings, without readings.
  virtual std::unique_ptr<SensorAverager> Clone() const = 0;
  // One reading of the sensor with its time.
  virtual void NewDataReceived(long long value, const ZqTimestamp& time) = 0;
  // The time of the reading that gave the latest value; the default timestamp before the first.
  virtual ZqTimestamp GetTimestampValue() const = 0;
};
