#pragma once

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_7.h>

#include <memory>

// Generation 1.8: I2C transfers over the data endpoint while interface 0 is claimed.
class ZqMorvaneProductionDeviceGen1_1_8 : public ZqMorvaneProductionDeviceGen1_1_7 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" when
  // the device's USB ids are not those of a Morvane array.
  explicit ZqMorvaneProductionDeviceGen1_1_8(std::shared_ptr<ZqMorvaneDevice> device);

 protected:
  void _WriteToI2cBus(std::shared_ptr<ZqDataBlock> command, std::shared_ptr<ZqDataBlock> data) const override;
  void _WriteToI2cBusUsingDataEndpoint(std::shared_ptr<ZqDataBlock> command,
                                       std::shared_ptr<ZqDataBlock> data) const override;
  std::shared_ptr<ZqDataBlock> _ReadFromI2cBus(uint16_t transaction, std::shared_ptr<ZqDataBlock> command,
                                               uint8_t writeLength, uint32_t length) const override;
  std::shared_ptr<ZqDataBlock> _ReadFromI2cBusUsingDataEndpoint(uint16_t transaction,
                                                                std::shared_ptr<ZqDataBlock> command,
                                                                uint8_t writeLength, uint32_t length) const override;
};
