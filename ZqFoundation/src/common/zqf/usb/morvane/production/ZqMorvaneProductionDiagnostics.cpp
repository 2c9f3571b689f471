// Tasks, boot sequences, USB speed, raw streaming, debug status and device diagnostics.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_10.h>
#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_12.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>

#include <string>

void ZqMorvaneProductionDeviceGen1_1_0::SetUsbSpeed(MvUsbSpeed) const {
  throw MvApiNotSupportedException(std::string("SetUsbSpeed") + " is not supported");
}

std::vector<uint16_t> ZqMorvaneProductionDeviceGen1_1_0::GetTaskDataList() const {
  throw MvApiNotSupportedException(std::string("GetTaskDataList") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetTaskData(uint16_t) const {
  throw MvApiNotSupportedException(std::string("GetTaskData") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::TriggerBootSequence() const {
  throw MvApiNotSupportedException(std::string("TriggerBootSequence") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::StartRawStreaming(uint8_t, bool, std::string,
    std::function<void(std::string)>, uint8_t) {
  throw MvApiNotSupportedException(std::string("StartRawStreaming") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::StopRawStreaming() {
  throw MvApiNotSupportedException(std::string("StopRawStreaming") + " is not supported");
}

ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics ZqMorvaneProductionDeviceGen1_1_0::GetDeviceUsbBootLogStatistics(
    ) const {
  throw MvApiNotSupportedException(std::string("GetDeviceUsbBootLogStatistics") + " is not supported");
}

ZqMorvaneProductionDevice::MvDebugStatus ZqMorvaneProductionDeviceGen1_1_0::_GetDebugStatus() const {
  throw MvApiNotSupportedException(std::string("_GetDebugStatus") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_4::TriggerControllerBootSequenceRetry() const {
  throw MvApiNotSupportedException(std::string("TriggerControllerBootSequenceRetry") + " is not supported");
}

std::vector<ZqMorvaneProductionDevice::MvDeviceNode> ZqMorvaneProductionDeviceGen1_1_4::GetDeviceNodeList() const {
  throw MvApiNotSupportedException(std::string("GetDeviceNodeList") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_10::RegisterUpdateLock() const {
  throw MvApiNotSupportedException(std::string("RegisterUpdateLock") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_10::RegisterUpdateUnlock() const {
  throw MvApiNotSupportedException(std::string("RegisterUpdateUnlock") + " is not supported");
}

ZqMorvaneProductionDevice::MvFpgaRegisterList ZqMorvaneProductionDeviceGen1_1_10::GetFpgaRegisterList() const {
  throw MvApiNotSupportedException(std::string("GetFpgaRegisterList") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_12::GetProtoAutoExposureCalculations() const {
  throw MvApiNotSupportedException(std::string("GetProtoAutoExposureCalculations") + " is not supported");
}
