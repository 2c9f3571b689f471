#include <zqf/array/description/SensorCalibrationData.h>

#include <zqf/array/description/SensorCalibration.h>
#include <zqf/error/ZqException.h>
#include <zqf/version/ZqVersion.h>

#include <utility>

namespace {

// The calibration of an entry; none for sensor types without one (their "data" is not read).
std::shared_ptr<const SensorCalibration> MakeCalibration(ZqSensorType type, const ZqKeyValueList& entry) {
  switch (type) {
    case ZqSensorType::Accelerometer:
      return std::make_shared<AccelerometerCalibration>(entry.Get("data").GetKeyValueList());
    case ZqSensorType::Gyro:
      return std::make_shared<GyroCalibration>(entry.Get("data").GetKeyValueList());
    case ZqSensorType::Magnetometer:
      return std::make_shared<MagnetometerCalibration>(entry.Get("data").GetKeyValueList());
    default:
      return nullptr;
  }
}

}  // namespace

SensorCalibrationData::SensorCalibrationData(const ZqKeyValueList& list) : mList(list) {
  if (!list.HasKey("Version")) {
    return;
  }
  const ZqVersion version(list.Get("Version").GetString());
  if (version.GetMajor() != 1 || version.GetMinor() != 1 || version.GetBuild() != 0) {
    return;
  }
  for (const ZqValue& entry : list.Get("Sensors").GetValueList()) {
    const ZqKeyValueList& sensor = entry.GetKeyValueList();
    const ZqSensorStream stream{static_cast<uint16_t>(sensor.Get("partId").GetInt()),
                                static_cast<uint16_t>(sensor.Get("instanceId").GetInt()),
                                static_cast<ZqSensorType>(static_cast<int32_t>(sensor.Get("sensorType").GetInt()))};
    if (auto calibration = MakeCalibration(stream.sensorType, sensor)) {
      mCalibrations[stream] = std::move(calibration);
    }
  }
}

bool SensorCalibrationData::HasCalibration(const ZqSensorStream& stream) const {
  return mCalibrations.contains(stream);
}

std::shared_ptr<const SensorCalibration> SensorCalibrationData::GetSensorCalibration(
    const ZqSensorStream& stream) const {
  const auto found = mCalibrations.find(stream);
  if (found == mCalibrations.end()) {
    throw ZqException(ZqErrorKind::NotFound, "Calibration data is not present for current sensor");
  }
  return found->second;
}
