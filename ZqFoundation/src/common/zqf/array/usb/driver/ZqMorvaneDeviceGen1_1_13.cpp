#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_13.h>

#include <zqf/error/ZqException.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

namespace {

constexpr uint8_t kStallOut = 0x40;
constexpr uint8_t kEndpointStallRequest = 0xDE;
constexpr uint16_t kClearStallFlag = 0x8000;
constexpr uint32_t kStallTimeoutMs = 1000;

bool IsStallTestEndpoint(uint8_t endpoint) {
  return endpoint == 0x05 || endpoint == 0x06 || (endpoint >= 0x81 && endpoint <= 0x89 && endpoint != 0x86);
}

void SendStallRequest(ZqUsbDevice& usb, uint8_t endpoint, uint16_t flag) {
  if (!IsStallTestEndpoint(endpoint)) throw ZqMorvaneDevice::MvException("Invalid endpoint.", endpoint);
  int32_t transferred = 0;
  usb.ControlTransfer(kStallOut, kEndpointStallRequest, 0, static_cast<uint16_t>(endpoint | flag), nullptr, 0,
                      transferred, kStallTimeoutMs);
  if (transferred != 0) {
    throw ZqMorvaneDevice::MvException("Force endpoint stall control request returned an unexpected number of bytes.",
                                       transferred);
  }
}

}  // namespace

ZqMorvaneDeviceGen1_1_13::ZqMorvaneDeviceGen1_1_13(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_12(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

bool ZqMorvaneDeviceGen1_1_13::HasForceEndpointStallTestApi() { return true; }

void ZqMorvaneDeviceGen1_1_13::ForceEndpointStall(uint8_t endpoint) {
  _PublicApiGate();
  SendStallRequest(*GetUsbDevice(), endpoint, 0);
}

void ZqMorvaneDeviceGen1_1_13::ClearEndpointStall(uint8_t endpoint) {
  _PublicApiGate();
  SendStallRequest(*GetUsbDevice(), endpoint, kClearStallFlag);
}
