#pragma once

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>

#include <memory>

// Generation 1.7: the flash status over the data endpoint while interface 0 is claimed.
class ZqMorvaneProductionDeviceGen1_1_7 : public ZqMorvaneProductionDeviceGen1_1_4 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" when
  // the device's USB ids are not those of a Morvane array.
  explicit ZqMorvaneProductionDeviceGen1_1_7(std::shared_ptr<ZqMorvaneDevice> device);

 protected:
  std::shared_ptr<ZqDataBlock> _GetFlashStatus() const override;
  std::shared_ptr<ZqDataBlock> _GetFlashStatusUsingDataEndpoint() const override;
};
