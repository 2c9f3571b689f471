#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_12.h>

#include <zqf/error/ZqException.h>
#include <zqf/input/usb/ZqUsbDevice.h>
#include <zqf/input/usb/ZqUsbUtils.h>

ZqMorvaneDeviceGen1_1_12::ZqMorvaneDeviceGen1_1_12(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_11(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}
