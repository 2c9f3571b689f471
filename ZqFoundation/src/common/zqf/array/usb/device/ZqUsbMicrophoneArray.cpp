#include <zqf/array/usb/device/ZqUsbMicrophoneArray.h>

#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/log/ZqLog.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <atomic>
#include <utility>

std::string ZqUsbMicrophoneArray::OverriddenDeviceConfigPath;

struct ZqUsbMicrophoneArray::State {
  explicit State(std::shared_ptr<ZqMorvaneDevice> driver) : device(std::move(driver)) {}

  std::shared_ptr<ZqMorvaneDevice> device;
  std::atomic<bool> removalMark{false};
};

ZqUsbMicrophoneArray::ZqUsbMicrophoneArray(std::shared_ptr<ZqMorvaneDevice> device)
    : mState(std::make_shared<State>(std::move(device))) {}

std::unique_ptr<ZqUsbMicrophoneArray> ZqUsbMicrophoneArray::CreateMicrophoneArray(std::shared_ptr<ZqUsbDevice> device,
                                                                                  ZqMipiVideoCameraDiscovery& cameras) {
  device->Open();
  std::shared_ptr<ZqMorvaneDevice> driver = ZqMorvaneDevice::CreateMorvaneDevice(device);
  if (driver->HasDeviceStateReset()) driver->ResetDeviceState();
  return std::make_unique<ZqUsbMicrophoneArrayGen1>(std::move(driver), cameras);
}

void ZqUsbMicrophoneArray::SetCustomDeviceConfigPath(std::string path) {
  OverriddenDeviceConfigPath = std::move(path);
  ZqPrintMessage("ZqUsbMicrophoneArray, new device config set to: '%s'", OverriddenDeviceConfigPath.c_str());
}

std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>
ZqUsbMicrophoneArray::ListSupportedArrays() {
  return ZqUsbMicrophoneArrayGen1::ListSupportedArrays();
}

bool ZqUsbMicrophoneArray::IsSingleConsumerArray() const { return true; }

std::shared_ptr<ZqMorvaneDevice> ZqUsbMicrophoneArray::GetMorvaneDevice() const { return mState->device; }

bool ZqUsbMicrophoneArray::ArrayShouldBeRemoved() const { return mState->removalMark.load(); }

void ZqUsbMicrophoneArray::MarkArrayForRemoval() { mState->removalMark.store(true); }

std::function<void()> ZqUsbMicrophoneArray::MakeRemovalMarker() const {
  return [state = std::weak_ptr<State>(mState)] {
    if (const std::shared_ptr<State> alive = state.lock()) alive->removalMark.store(true);
  };
}
