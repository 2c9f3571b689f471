#pragma once

#include <zqf/usb/morvane/ZqMorvaneDevice.h>
#include <zqf/usb/morvane/production/ZqMorvaneProductionDevice.h>

#include <cstdint>
#include <memory>

#include "usb/morvane/ZqMorvaneDeviceTestSupport.h"
#include "usb/morvane/ZqSimulatedArray.h"

// A simulated array with the driver the driver factory makes for API 1.<apiMinor>, ready for
// production devices.
struct ZqProductionDeviceOverSimulatedArray {
  explicit ZqProductionDeviceOverSimulatedArray(uint8_t apiMinor) : array(MakeSimulatedArray()) {
    array->version.apiMinor = apiMinor;
    ZqMorvaneTestFactory factory;
    driver = factory.Create(array);
  }

  // The production device the production factory makes for the driver.
  std::shared_ptr<ZqMorvaneProductionDevice> Create() const {
    return ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(driver);
  }

  std::shared_ptr<ZqSimulatedArrayController> array;
  std::shared_ptr<ZqMorvaneDevice> driver;
};
