#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDriver.h>

#include <zqf/array/description/ZqMicrophoneArrayDiscoverySource.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArray.h>

#include <utility>

namespace {

class UsbDiscoverySource : public ZqMicrophoneArrayDiscoverySource {
 public:
  UsbDiscoverySource(bool timingEnabled, ZqUsbMicrophoneArrayDiscovery::Environment environment)
      : mDiscovery(timingEnabled, std::move(environment)) {}

  void Start() override { mDiscovery.Start(); }
  void Stop() override { mDiscovery.Stop(); }
  std::vector<ZqScopedConnection> ConnectToArraysChanged(ArrayFunction added, ArrayFunction removed) override {
    std::list<ZqScopedConnection> connections =
        mDiscovery.ConnectToUsbMicrophoneArraysChanged(std::move(added), std::move(removed), false);
    return {connections.begin(), connections.end()};
  }

 private:
  ZqUsbMicrophoneArrayDiscovery mDiscovery;
};

}  // namespace

ZqUsbMicrophoneArrayDriver::ZqUsbMicrophoneArrayDriver(ZqUsbMicrophoneArrayDiscovery::Environment environment)
    : mEnvironment(std::move(environment)) {}

std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>
ZqUsbMicrophoneArrayDriver::ListSupportedArrays() const {
  return ZqUsbMicrophoneArray::ListSupportedArrays();
}

std::unique_ptr<ZqMicrophoneArrayDiscoverySource> ZqUsbMicrophoneArrayDriver::CreateDiscovery(
    bool timingEnabled) const {
  return std::make_unique<UsbDiscoverySource>(timingEnabled, mEnvironment);
}
