// Tasks, boot sequences, USB speed, raw streaming, debug status and device diagnostics.

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_10.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_12.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>

#include <zqf/array/usb/driver/MvApiNotSupportedException.h>

#include <string>

void ZqMorvaneProductionDeviceGen1_1_0::SetUsbSpeed(MvUsbSpeed) const {
  throw MvApiNotSupportedException("SetUsbSpeed");
}

std::vector<uint16_t> ZqMorvaneProductionDeviceGen1_1_0::GetTaskDataList() const {
  throw MvApiNotSupportedException("GetTaskDataList");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetTaskData(uint16_t) const {
  throw MvApiNotSupportedException("GetTaskData");
}

void ZqMorvaneProductionDeviceGen1_1_0::TriggerBootSequence() const {
  throw MvApiNotSupportedException("TriggerBootSequence");
}

void ZqMorvaneProductionDeviceGen1_1_0::StartRawStreaming(uint8_t, bool, std::string, std::function<void(std::string)>,
                                                          uint8_t) {
  throw MvApiNotSupportedException("StartRawStreaming");
}

void ZqMorvaneProductionDeviceGen1_1_0::StopRawStreaming() { throw MvApiNotSupportedException("StopRawStreaming"); }

ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics ZqMorvaneProductionDeviceGen1_1_0::GetDeviceUsbBootLogStatistics()
    const {
  throw MvApiNotSupportedException("GetDeviceUsbBootLogStatistics");
}

ZqMorvaneProductionDevice::MvDebugStatus ZqMorvaneProductionDeviceGen1_1_0::_GetDebugStatus() const {
  throw MvApiNotSupportedException("_GetDebugStatus");
}

void ZqMorvaneProductionDeviceGen1_1_4::TriggerControllerBootSequenceRetry() const {
  throw MvApiNotSupportedException("TriggerControllerBootSequenceRetry");
}

std::vector<ZqMorvaneProductionDevice::MvDeviceNode> ZqMorvaneProductionDeviceGen1_1_4::GetDeviceNodeList() const {
  throw MvApiNotSupportedException("GetDeviceNodeList");
}

void ZqMorvaneProductionDeviceGen1_1_10::RegisterUpdateLock() const {
  throw MvApiNotSupportedException("RegisterUpdateLock");
}

void ZqMorvaneProductionDeviceGen1_1_10::RegisterUpdateUnlock() const {
  throw MvApiNotSupportedException("RegisterUpdateUnlock");
}

ZqMorvaneProductionDevice::MvFpgaRegisterList ZqMorvaneProductionDeviceGen1_1_10::GetFpgaRegisterList() const {
  throw MvApiNotSupportedException("GetFpgaRegisterList");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_12::GetProtoAutoExposureCalculations() const {
  // Three bytes of brightness statistics for each of the two camera instances.
  return ReadRegister(640, 6);
}
