#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_1.h>

#include <zqf/error/ZqException.h>
#include <zqf/input/usb/ZqUsbDevice.h>
#include <zqf/input/usb/ZqUsbUtils.h>

#include <stdexcept>

ZqMorvaneDeviceGen1_1_1::ZqMorvaneDeviceGen1_1_1(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_0(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

bool ZqMorvaneDeviceGen1_1_1::HasDmaBufferConfig() { throw std::logic_error("unimplemented"); }

MvDmaBufferConfig ZqMorvaneDeviceGen1_1_1::_GetDmaBufferConfigUsingControlEndpoint() {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_1::_SetDmaBufferConfigUsingControlEndpoint(MvDmaBufferConfig) {
  throw std::logic_error("unimplemented");
}
