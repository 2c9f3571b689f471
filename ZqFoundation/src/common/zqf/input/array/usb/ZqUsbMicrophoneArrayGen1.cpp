#include <zqf/input/array/usb/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/usb/morvane/ZqMorvaneDevice.h>

struct ZqUsbMicrophoneArrayGen1_Impl {
  std::shared_ptr<ZqMorvaneDevice> device;
};

ZqUsbMicrophoneArrayGen1::ZqUsbMicrophoneArrayGen1(std::shared_ptr<ZqMorvaneDevice> device,
                                                   ZqMipiVideoCameraDiscovery&)
    : ZqUsbMicrophoneArray(device), mImpl(std::make_shared<ZqUsbMicrophoneArrayGen1_Impl>()) {
  mImpl->device = std::move(device);
}

ZqUsbMicrophoneArrayGen1::~ZqUsbMicrophoneArrayGen1() = default;

std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>
ZqUsbMicrophoneArrayGen1::ListSupportedArrays() {
  return {};
}

bool ZqUsbMicrophoneArrayGen1::VerifyUSBControllerBoot() const {
  try {
    return mImpl->device->GetDeviceVersion().valid;
  } catch (const ZqMorvaneDevice::MvException&) {
    return false;
  }
}
