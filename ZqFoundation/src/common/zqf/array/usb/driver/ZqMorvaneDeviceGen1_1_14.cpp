#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_14.h>

#include <zqf/error/ZqException.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

namespace {

constexpr uint8_t kCameraPowerOut = 0x40;
constexpr uint8_t kCameraPowerTestRequest = 0x7F;
constexpr uint32_t kCameraPowerTimeoutMs = 1000;

}  // namespace

ZqMorvaneDeviceGen1_1_14::ZqMorvaneDeviceGen1_1_14(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_13(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

bool ZqMorvaneDeviceGen1_1_14::SupportsCameraPowerTest() { return true; }

void ZqMorvaneDeviceGen1_1_14::RunCameraPowerTest() {
  _PublicApiGate();
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kCameraPowerOut, kCameraPowerTestRequest, 0, 0, nullptr, 0, transferred,
                                  kCameraPowerTimeoutMs);
  if (transferred != 0) {
    throw MvException("Power camera PCB control request returned an unexpected number of bytes.", transferred);
  }
}
