#include <zqf/usb/morvane/ZqMorvaneDevice.h>
#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_1.h>

#include <gtest/gtest.h>

#include "usb/morvane/ZqSimulatedArray.h"

namespace {

std::unique_ptr<ZqMorvaneDevice> Create(const std::shared_ptr<ZqSimulatedArrayController>& array) {
  return ZqMorvaneDevice::CreateMorvaneDevice(array, [](std::chrono::milliseconds) {});
}

TEST(ZqMorvaneDeviceFactory, CreatesTheGenerationOfTheReportedApi) {
  auto array = MakeSimulatedArray();
  array->version.apiMinor = 1;
  auto device = Create(array);
  EXPECT_NE(dynamic_cast<ZqMorvaneDeviceGen1_1_1*>(device.get()), nullptr);
  EXPECT_EQ(device->_GetLoadedState(), MvLoadedState::FullyLoaded);
}

}  // namespace
