#pragma once

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_10.h>

#include <memory>

// Generation 1.12: the auto-exposure calculations read from the array.
class ZqMorvaneProductionDeviceGen1_1_12 : public ZqMorvaneProductionDeviceGen1_1_10 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" when
  // the device's USB ids are not those of a Morvane array.
  explicit ZqMorvaneProductionDeviceGen1_1_12(std::shared_ptr<ZqMorvaneDevice> device);
  bool SupportsProtoAutoExposureCalculation() const override;
  std::shared_ptr<ZqDataBlock> GetProtoAutoExposureCalculations() const override;
};
