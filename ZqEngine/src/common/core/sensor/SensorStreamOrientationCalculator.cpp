/*
 * Turns a stream of IMU sample blocks into orientation reports. The constructor settles on one
 * accelerometer, gyroscope and magnetometer; each update then feeds their readings to the fusion,
 * smooths its output in a moving average and returns an orientation only when enough time has
 * passed and some angle has moved far enough. Blocks are expected in time order, since the step
 * between two timestamps drives the fusion and an older timestamp restarts it.
 */
#include <core/sensor/SensorStreamOrientationCalculator.h>

#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <stdexcept>
#include <utility>
#include <vector>

template class ZqMovingAverageCalc<Ahrs::OrientationVectors>;

namespace {

using Sensors = std::vector<std::shared_ptr<const SensorDescription::SensorInstance>>;

// The reading turned into the fusion's frame: (X, Y, Z) becomes (-Z, X, Y).
ZqPoint3<float> FusionFrame(const ZqPoint3<double>& reading) {
  return {static_cast<float>(-reading.z), static_cast<float>(reading.x), static_cast<float>(reading.y)};
}

ZqAngle<double> AngleOf(const ZqPoint2<double>& vector) { return ZqAngle<double>::atan2(vector.x, vector.y); }

}  // namespace

SensorStreamOrientationCalculator::SensorStreamOrientationCalculator(
    std::shared_ptr<const SensorDescription> description, ZqAngle<double> threshold, ZqTimeInterval minimumInterval,
    uint64_t period)
    : mThreshold(threshold), mMinimumInterval(minimumInterval), mAverage(period) {
  if (!description || !description->IsImuAvailable()) {
    throw std::runtime_error("Sensor input stream is not containing an IMU instance.");
  }
  const Sensors accelerometers = description->GetSensors(ZqSensorType::Accelerometer);
  size_t chosen = 0;
  // Picks the accelerometer nearest the origin; on equal distances the earlier one stays. The
  // index is reused for the gyroscope and magnetometer, so the three lists must share one order,
  // and at() throws if one is too short.
  for (size_t i = 1; i < accelerometers.size(); ++i) {
    if (accelerometers[i]->component.position.Abs() < accelerometers[chosen]->component.position.Abs()) {
      chosen = i;
    }
  }
  mAccelerometer = accelerometers.at(chosen);
  mGyroscope = description->GetSensors(ZqSensorType::Gyro).at(chosen);
  mMagnetometer = description->GetSensors(ZqSensorType::Magnetometer).at(chosen);
}

std::optional<ZqOrientation<double>> SensorStreamOrientationCalculator::UpdateAndReturnOrientation(
    std::shared_ptr<StreamDataBlock> block) {
  const std::shared_ptr<SensorDataBlock> sensors = StreamDataBlock::CastDataBlockTo<SensorDataBlock>(block);
  const ZqPoint3<float> accelerometer = FusionFrame(sensors->GetVector(mAccelerometer, true));
  const ZqPoint3<float> gyroscope = FusionFrame(sensors->GetVector(mGyroscope, true));
  const ZqPoint3<float> magnetometer = FusionFrame(sensors->GetVector(mMagnetometer, true));
  const ZqTimestamp time = sensors->GetSampleTimestamp();
  // A timestamp before the last block would give a negative time step, so the fusion restarts from
  // this sample and the report limits are reset.
  if (time < mLastBlock) {
    mFusion.ReinitializeWithNewData(gyroscope, accelerometer, magnetometer);
    mLastReport = ZqTimestamp::DistantPast();
    mLastOrientation = ZqOrientation<double>();
  } else {
    mFusion.Update(gyroscope, accelerometer, magnetometer,
                   static_cast<float>(static_cast<double>((time - mLastBlock).GetNanoSeconds()) * 1e-9));
  }
  mLastBlock = time;
  mAverage.Add(mFusion.GetOrientationVectors());
  // Averaging direction vectors instead of angles copes with the wrap: 359 and 1 degrees average
  // to 0, not 180.
  const Ahrs::OrientationVectors average = mAverage.Average();
  const ZqOrientation<double> candidate(AngleOf(average.pan), AngleOf(average.tilt), AngleOf(average.roll));
  if ((time - mLastReport) <= mMinimumInterval) {
    return std::nullopt;
  }
  // Compared with the last reported orientation, not the last block, so slow drift adds up: with a
  // threshold of 1 degree, steps of 0.4 count as movement at the third, 1.2.
  const bool moved = ZqAngle<double>::AngularDistance(candidate.GetTilt(), mLastOrientation.GetTilt()) > mThreshold ||
                     ZqAngle<double>::AngularDistance(candidate.GetRoll(), mLastOrientation.GetRoll()) > mThreshold ||
                     ZqAngle<double>::AngularDistance(candidate.GetPan(), mLastOrientation.GetPan()) > mThreshold;
  if (!moved) {
    return std::nullopt;
  }
  mLastOrientation = candidate;
  mLastReport = time;
  return candidate;
}
