#include <zqf/array/usb/driver/ZqMorvaneDevice.h>

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_1.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_10.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_11.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_12.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_13.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_14.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_2.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_3.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_4.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_5.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_6.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_8.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_9.h>
#include <zqf/error/ZqException.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <algorithm>
#include <array>
#include <thread>

namespace {

constexpr int kVersionAttempts = 4;
constexpr std::chrono::milliseconds kVersionRetryPause{1000};

template <typename Generation>
std::unique_ptr<ZqMorvaneDevice> Create(std::shared_ptr<ZqUsbDevice> usbDevice) {
  return std::make_unique<Generation>(std::move(usbDevice));
}

// The generation created for an API minor version: the first row, from the newest, whose minor
// is not above the reported one (minor 7 has no generation of its own and gets 1.1.6). API major
// must be 1.
struct GenerationRow {
  int apiMinor;
  std::unique_ptr<ZqMorvaneDevice> (*create)(std::shared_ptr<ZqUsbDevice>);
};
constexpr std::array<GenerationRow, 14> kGenerations{{
    {14, &Create<ZqMorvaneDeviceGen1_1_14>},
    {13, &Create<ZqMorvaneDeviceGen1_1_13>},
    {12, &Create<ZqMorvaneDeviceGen1_1_12>},
    {11, &Create<ZqMorvaneDeviceGen1_1_11>},
    {10, &Create<ZqMorvaneDeviceGen1_1_10>},
    {9, &Create<ZqMorvaneDeviceGen1_1_9>},
    {8, &Create<ZqMorvaneDeviceGen1_1_8>},
    {6, &Create<ZqMorvaneDeviceGen1_1_6>},
    {5, &Create<ZqMorvaneDeviceGen1_1_5>},
    {4, &Create<ZqMorvaneDeviceGen1_1_4>},
    {3, &Create<ZqMorvaneDeviceGen1_1_3>},
    {2, &Create<ZqMorvaneDeviceGen1_1_2>},
    {1, &Create<ZqMorvaneDeviceGen1_1_1>},
    {0, &Create<ZqMorvaneDeviceGen1_1_0>},
}};

void ChooseConfiguration(ZqUsbDevice& usbDevice) {
  const auto configurations = usbDevice.GetAvailableConfigurations(ZqUsbDevice::ReadOption::Cached);
  if (configurations.empty()) throw ZqException("Found no available configurations");
  if (configurations.size() == 1) {
    usbDevice.SetActiveConfig(configurations.front());
    return;
  }
  for (int value : {2, 1}) {
    auto found = std::find_if(configurations.begin(), configurations.end(),
                              [&](const auto& configuration) { return configuration->value == value; });
    if (found != configurations.end()) {
      usbDevice.SetActiveConfig(*found);
      return;
    }
  }
  throw ZqException("Found no suitable configuration");
}

MvLoadedState LoadedStateOf(const MvDeviceStatus& status) {
  const bool fullyLoaded =
      status.fpgaLoaded && status.bootSequenceComplete && !status.deviceUpgrading && status.fpgaUploadEndpointActive;
  return fullyLoaded ? MvLoadedState::FullyLoaded : MvLoadedState::NotFullyLoaded;
}

}  // namespace

std::unique_ptr<ZqMorvaneDevice> ZqMorvaneDevice::CreateMorvaneDevice(std::shared_ptr<ZqUsbDevice> usbDevice) {
  return CreateMorvaneDevice(std::move(usbDevice),
                             [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

std::unique_ptr<ZqMorvaneDevice> ZqMorvaneDevice::CreateMorvaneDevice(std::shared_ptr<ZqUsbDevice> usbDevice,
                                                                      const SleepFunction& sleep) {
  if (!usbDevice->IsOpen()) throw ZqException("USB device not open");

  MvVersion version = _RequestDeviceVersion(*usbDevice);
  for (int attempt = 1; !version.valid && attempt < kVersionAttempts; ++attempt) {
    sleep(kVersionRetryPause);
    version = _RequestDeviceVersion(*usbDevice);
  }
  if (!version.valid) throw ZqException("Could not communicate the version api");

  const int apiMinor = version.api.GetMinor();
  auto row = std::find_if(kGenerations.begin(), kGenerations.end(),
                          [&](const GenerationRow& generation) { return generation.apiMinor <= apiMinor; });
  if (version.api.GetMajor() != 1 || row == kGenerations.end()) {
    throw ZqException("Found no matching API for the given device");
  }
  std::unique_ptr<ZqMorvaneDevice> device = row->create(usbDevice);
  ChooseConfiguration(*usbDevice);
  device->_SetLoadedState(LoadedStateOf(device->GetDeviceStatus()));
  return device;
}
