/*
 * Supplies the fallback behaviour of a microphone array that offers no optional feature.
 * Capability queries answer false, and the operations they stand for throw
 * APINotSupportedException through NotSupported, so callers ask first and act on true. A few
 * lookups report absence by value instead: an empty camera list, and null for the production and
 * debug interfaces. ListSupportedArrays stands apart, as it gathers its answer from the registered
 * drivers.
 */
#include <zqf/array/description/ZqMicrophoneArray.h>

#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/description/ZqArraySensorStream.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/image/ZqColor.h>

namespace {

// [[noreturn]] lets the non-void methods below end without a return statement. The operation name
// goes into the message, so "Reboot" gives "'Reboot' is not supported".
[[noreturn]] void NotSupported(const char* operation) {
  throw ZqMicrophoneArray::APINotSupportedException(std::string("'") + operation + "' is not supported");
}

}  // namespace

ZqKeyValueList ZqMicrophoneArray::ArrayInformation::AsList() const {
  ZqKeyValueList list;
  list.Add({"arrayIdentifier", ZqValue(identifier)});
  list.Add({"arrayFamily", ZqValue(family)});
  list.Add({"arraySerialNumber", ZqValue(serialNumber)});
  list.Add({"arrayArticleNumber", ZqValue(articleNumber)});
  list.Add({"arrayRevisionNumber", ZqValue(revisionNumber)});
  // Both versions are flattened to text with ZqVersion::Full, so a reader of the list gets strings
  // and not version objects.
  list.Add({"arrayFirmwareVersion", ZqValue(firmwareVersion.ToString(ZqVersion::Full))});
  list.Add({"arrayStaticConfigVersion", ZqValue(staticConfigurationVersion.ToString(ZqVersion::Full))});
  return list;
}

ZqKeyValueList ZqMicrophoneArray::ArrayRuntimeInformation::AsList() const {
  ZqKeyValueList list;
  // Same key as in ArrayInformation::AsList, so the identifier can be looked up alike in either
  // list.
  list.Add({"arrayIdentifier", ZqValue(identifier)});
  return list;
}

std::string ZqMicrophoneArray::GetArrayIdentifier() const { NotSupported("GetArrayIdentifier"); }
ZqMicrophoneArray::ArrayInformation ZqMicrophoneArray::GetArrayInformation() const {
  NotSupported("GetArrayInformation");
}
ZqMicrophoneArray::ArrayRuntimeInformation ZqMicrophoneArray::GetArrayRuntimeInformation() const {
  NotSupported("GetArrayRuntimeInformation");
}
// The result is a reference, so an implementation that returns one has to keep the description
// alive for as long as callers use it.
const ArrayDescription& ZqMicrophoneArray::GetArrayDescription() const { NotSupported("GetArrayDescription"); }
// Answers by value instead of throwing, so it can be called without a capability check.
std::pair<bool, std::string> ZqMicrophoneArray::MissingStaticFields() const { return {false, std::string()}; }
bool ZqMicrophoneArray::FullRebootSupported() const { return false; }
void ZqMicrophoneArray::Reboot() { NotSupported("Reboot"); }
// While this is false, the firmware methods that follow throw, even the yes/no questions:
// FirmwareUpgradeInProgress doesn't answer false. Status or polling code has to check this one
// first.
bool ZqMicrophoneArray::SupportsFirmwareUpgrade() const { return false; }
bool ZqMicrophoneArray::FirmwareUpgradeInProgress() const { NotSupported("FirmwareUpgradeInProgress"); }
bool ZqMicrophoneArray::RequiresSingleArrayFirmwareUpgrade() const {
  NotSupported("RequiresSingleArrayFirmwareUpgrade");
}
ZqMicrophoneArrayFirmware::Set ZqMicrophoneArray::ListAvailableFirmwares() const {
  NotSupported("ListAvailableFirmwares");
}
std::pair<bool, ZqMicrophoneArrayFirmware> ZqMicrophoneArray::RequiresFirmwareUpgrade() const {
  NotSupported("RequiresFirmwareUpgrade");
}
void ZqMicrophoneArray::PerformFirmwareUpgrade(ProgressFunction, std::shared_ptr<ZqInputStream>, ZqVersion) {
  NotSupported("PerformFirmwareUpgrade");
}
// SetTime, RegulateTime and the regulation methods throw here. RegulationEnabled is a query but
// throws as well, so it can't stand in for this check.
bool ZqMicrophoneArray::TimingSupported() const { return false; }
bool ZqMicrophoneArray::IsSingleConsumerArray() const { return false; }
void ZqMicrophoneArray::SetTime(ZqTimestamp) { NotSupported("SetTime"); }
void ZqMicrophoneArray::SetRegulationEnabled(bool) { NotSupported("SetRegulationEnabled"); }
bool ZqMicrophoneArray::RegulationEnabled() const { NotSupported("RegulationEnabled"); }
ZqMicrophoneArray::RegulationParameters ZqMicrophoneArray::GetRegulationParameters() const {
  NotSupported("GetRegulationParameters");
}
void ZqMicrophoneArray::RegulateTime() { NotSupported("RegulateTime"); }
double ZqMicrophoneArray::GetSamplerate() const { NotSupported("GetSamplerate"); }
// Concerns listing and changing rates. GetSamplerate throws here too, so false doesn't imply that
// a fixed rate can be read.
bool ZqMicrophoneArray::DynamicSamplerateSupported() const { return false; }
std::vector<double> ZqMicrophoneArray::ListAvailableSamplerates() const { NotSupported("ListAvailableSamplerates"); }
void ZqMicrophoneArray::SetSamplerate(double) { NotSupported("SetSamplerate"); }
bool ZqMicrophoneArray::HasLEDControl() const { return false; }
void ZqMicrophoneArray::SetLEDColor(ZqColor, bool) { NotSupported("SetLEDColor"); }
// Throws at once without waiting; it doesn't return false.
bool ZqMicrophoneArray::WaitForDeviceReady(int64_t) { NotSupported("WaitForDeviceReady"); }
void ZqMicrophoneArray::StartStreaming() { NotSupported("StartStreaming"); }
void ZqMicrophoneArray::StopStreaming() { NotSupported("StopStreaming"); }
bool ZqMicrophoneArray::HasArrayAudioStream() const { return false; }
std::shared_ptr<ZqArrayAudioStream> ZqMicrophoneArray::CreateArrayAudioStream() {
  NotSupported("CreateArrayAudioStream");
}
bool ZqMicrophoneArray::HasVideoCameraStream() const { return false; }
// An empty list agrees with HasVideoCameraStream, so a loop over the cameras needs no check
// beforehand.
std::vector<std::shared_ptr<ZqVideoCamera>> ZqMicrophoneArray::GetVideoCameras() const { return {}; }
std::shared_ptr<ZqVideoStream> ZqMicrophoneArray::CreateVideoStream(std::shared_ptr<ZqVideoCamera>) {
  NotSupported("CreateVideoStream");
}
bool ZqMicrophoneArray::HasArraySensorStream() const { return false; }
std::shared_ptr<ZqArraySensorStream> ZqMicrophoneArray::CreateSensorStream() { NotSupported("CreateSensorStream"); }
bool ZqMicrophoneArray::HasPositionStream() const { return false; }
std::shared_ptr<ZqPositionStream> ZqMicrophoneArray::CreatePositionStream() { NotSupported("CreatePositionStream"); }
// Null means there is no production interface, so callers test the pointer before using it;
// GetDebugMicrophoneArray works the same way.
std::shared_ptr<ZqProductionMicrophoneArray> ZqMicrophoneArray::GetProductionMicrophoneArray() { return nullptr; }
std::shared_ptr<ZqDebugMicrophoneArray> ZqMicrophoneArray::GetDebugMicrophoneArray() { return nullptr; }
bool ZqMicrophoneArray::HasDeviceStatusAndHealth() const { return false; }
std::string ZqMicrophoneArray::GetDeviceStatusAsJson() const { NotSupported("GetDeviceStatusAsJson"); }
void ZqMicrophoneArray::CheckArrayHealth() const { NotSupported("CheckArrayHealth"); }

// Joins the lists of all registered drivers in driver order and doesn't remove duplicates. Drivers
// with two and three entries give five, and no drivers give an empty list.
std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ZqMicrophoneArray::ListSupportedArrays() {
  std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> all;
  for (const auto& driver : ZqMicrophoneArrayDrivers::Get()) {
    auto supported = driver->ListSupportedArrays();
    all.insert(all.end(), supported.begin(), supported.end());
  }
  return all;
}
