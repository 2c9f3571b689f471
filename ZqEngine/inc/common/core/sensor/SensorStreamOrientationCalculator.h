#pragma once

#include <core/sensor/AhrsFusion.h>
#include <core/sensor/ZqMovingAverageCalc.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqOrientation.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>
#include <optional>

class StreamDataBlock;

// A steady orientation (pan, tilt, roll) of an array from the blocks of its sensor stream: one
// fusion step per block on the inertial unit nearest the array's origin, a moving average of
// the last `period` orientations, and a report only when more than the minimum interval has
// passed since the last one and tilt, roll or pan moved by more than the threshold. A block
// earlier than the previous one restarts the fusion and forgets the last report (the averaged
// history stays). One thread feeds it the blocks of one stream in order.
class SensorStreamOrientationCalculator {
 public:
  // Throws std::runtime_error "Sensor input stream is not containing an IMU instance." for an
  // empty description or one without accelerometer, gyroscope and magnetometer, and
  // std::out_of_range when the gyroscopes or magnetometers are fewer than the chosen
  // accelerometer's position. A period of 0 violates a precondition.
  SensorStreamOrientationCalculator(std::shared_ptr<const SensorDescription> description, ZqAngle<double> threshold,
                                    ZqTimeInterval minimumInterval, uint64_t period);

  // Feeds one block of the stream ("ArraySensor" blocks only, checked); a new orientation when
  // one is reported. The block's reading errors pass on.
  std::optional<ZqOrientation<double>> UpdateAndReturnOrientation(std::shared_ptr<StreamDataBlock> block);

 private:
  ZqAngle<double> mThreshold;
  ZqTimeInterval mMinimumInterval;
  AhrsFusion mFusion;
  ZqTimestamp mLastReport = ZqTimestamp::DistantPast();
  ZqTimestamp mLastBlock = ZqTimestamp::DistantFuture();
  ZqOrientation<double> mLastOrientation;
  ZqMovingAverageCalc<Ahrs::OrientationVectors> mAverage;
  std::shared_ptr<const SensorDescription::SensorInstance> mAccelerometer;
  std::shared_ptr<const SensorDescription::SensorInstance> mGyroscope;
  std::shared_ptr<const SensorDescription::SensorInstance> mMagnetometer;
};

extern template class ZqMovingAverageCalc<Ahrs::OrientationVectors>;
