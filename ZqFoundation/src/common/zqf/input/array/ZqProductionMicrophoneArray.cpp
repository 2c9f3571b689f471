#include <zqf/input/array/ZqProductionMicrophoneArray.h>

#include <zqf/input/array/SensorCalibrationData.h>
#include <zqf/input/array/ZqAudioCalibration.h>
#include <zqf/input/array/ZqMicrophoneArray.h>

namespace {

[[noreturn]] void NotSupported(const char* operation) {
  throw ZqMicrophoneArray::APINotSupportedException(std::string("'") + operation + "' is not supported");
}

}  // namespace

bool ZqProductionMicrophoneArray::SupportsAssemblyInfo() const { return false; }
ZqArrayAssemblyInfo ZqProductionMicrophoneArray::GetAssemblyInfo() const { NotSupported("GetAssemblyInfo"); }
void ZqProductionMicrophoneArray::WriteAssemblyInfo(const ZqArrayAssemblyInfo&) { NotSupported("WriteAssemblyInfo"); }
int ZqProductionMicrophoneArray::GetSensorCalibrationType() const { return 0; }
void ZqProductionMicrophoneArray::WriteSensorCalibration(const SensorCalibrationData&) {
  NotSupported("WriteSensorCalibration");
}
SensorCalibrationData ZqProductionMicrophoneArray::GetSensorCalibration() const {
  NotSupported("GetSensorCalibration");
}
bool ZqProductionMicrophoneArray::HasAudioCalibrationSupport() const { return false; }
void ZqProductionMicrophoneArray::WriteAudioCalibration(std::shared_ptr<const ZqAudioCalibration>) {
  NotSupported("WriteAudioCalibration");
}
std::shared_ptr<const ZqAudioCalibration> ZqProductionMicrophoneArray::GetAudioCalibration() const {
  NotSupported("GetAudioCalibration");
}
bool ZqProductionMicrophoneArray::SupportsDeviceChangelog() const { return false; }
ZqProductionMicrophoneArray::DeviceChangelog ZqProductionMicrophoneArray::GetDeviceChangelog() const {
  NotSupported("GetDeviceChangelog");
}
void ZqProductionMicrophoneArray::WriteDeviceChangelogEntry(ZqTimestamp, std::string) {
  NotSupported("WriteDeviceChangelogEntry");
}
