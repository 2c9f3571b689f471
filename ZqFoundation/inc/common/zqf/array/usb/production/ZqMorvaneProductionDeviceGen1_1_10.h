#pragma once

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_8.h>

#include <memory>

// Generation 1.10: the register update lock and the FPGA register list.
class ZqMorvaneProductionDeviceGen1_1_10 : public ZqMorvaneProductionDeviceGen1_1_8 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" when
  // the device's USB ids are not those of a Morvane array.
  explicit ZqMorvaneProductionDeviceGen1_1_10(std::shared_ptr<ZqMorvaneDevice> device);
  bool HasRegisterUpdateLock() const override;
  void RegisterUpdateLock() const override;
  void RegisterUpdateUnlock() const override;
  bool HasFpgaRegisterList() const override;
  MvFpgaRegisterList GetFpgaRegisterList() const override;
};
