#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include <cstdint>
#include <memory>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"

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
