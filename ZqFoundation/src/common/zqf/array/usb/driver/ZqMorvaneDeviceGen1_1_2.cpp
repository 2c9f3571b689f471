#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_2.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

constexpr uint8_t kStreamRequestTypeIn = 0xC0;
constexpr uint8_t kCapabilitiesRequest = 0xAD;
constexpr uint16_t kCapabilitiesSize = 256;
constexpr uint32_t kStreamTimeoutMs = 1000;

// A capability value that says the stream is there; for the sensor stream 1 leaves it to the caller.
constexpr uint8_t kStreamPresent = 2;
constexpr uint8_t kSensorStreamOptional = 1;

constexpr uint16_t kCurrentSensorRunloopOperation = 0xA0;
constexpr int32_t kStreamInvalidValue = -38;

}  // namespace

ZqMorvaneDeviceGen1_1_2::ZqMorvaneDeviceGen1_1_2(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_1(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

bool ZqMorvaneDeviceGen1_1_2::HasAudioStream() {
  _PublicApiGate();
  return _GetCapabilities().audio == kStreamPresent;
}

bool ZqMorvaneDeviceGen1_1_2::HasVideoStream() {
  _PublicApiGate();
  return _GetCapabilities().video == kStreamPresent;
}

bool ZqMorvaneDeviceGen1_1_2::HasSensorStream(bool fallback) {
  _PublicApiGate();
  const uint8_t sensor = _GetCapabilities().sensor;
  if (sensor == kStreamPresent) return true;
  if (sensor == kSensorStreamOptional) return fallback;
  return false;
}

MvCapabilities ZqMorvaneDeviceGen1_1_2::_GetCapabilitiesUsingControlEndpoint() {
  std::array<uint8_t, kCapabilitiesSize> reply{};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kStreamRequestTypeIn, kCapabilitiesRequest, 0, 0, reply.data(), kCapabilitiesSize,
                                  transferred, kStreamTimeoutMs);
  if (transferred != kCapabilitiesSize) {
    throw MvException("Capabilities control request returned an unexpected number of bytes.", transferred);
  }
  return MvCapabilities{reply[4], reply[5], reply[6]};
}

MvDeviceSensorRunloop ZqMorvaneDeviceGen1_1_2::GetSensorRunloop(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  const auto reply = _ReadTaskData(part, instance, kCurrentSensorRunloopOperation, 2);
  const auto* bytes = static_cast<const uint8_t*>(reply->Data());
  const uint16_t value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  const auto runloop = static_cast<MvDeviceSensorRunloop>(value);
  if (runloop != MvDeviceSensorRunloop::None && runloop != MvDeviceSensorRunloop::MotionSensorDefault) {
    throw MvException("Received unexpected sensor runloop (" + std::to_string(value) + ").", kStreamInvalidValue);
  }
  return runloop;
}

void ZqMorvaneDeviceGen1_1_2::SetSensorRunloop(uint16_t part, uint16_t instance, MvDeviceSensorRunloop runloop) {
  _PublicApiGate();
  const uint16_t taskId = _GetTaskIdForOperation(static_cast<uint16_t>(runloop), part);
  _TriggerTask(taskId, instance);
}
