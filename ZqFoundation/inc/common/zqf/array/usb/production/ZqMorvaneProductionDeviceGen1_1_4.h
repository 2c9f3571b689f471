#pragma once

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include <memory>

// Generation 1.4: register and flash access over the data endpoint while interface 0 is
// claimed, FPGA images into RAM, device mocking and the device node list. SwitchToState sends
// nothing from here on.
class ZqMorvaneProductionDeviceGen1_1_4 : public ZqMorvaneProductionDeviceGen1_1_0 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" when
  // the device's USB ids are not those of a Morvane array.
  explicit ZqMorvaneProductionDeviceGen1_1_4(std::shared_ptr<ZqMorvaneDevice> device);
  void SwitchToState(MvControllerState state) const override;
  bool SupportsDeviceMocking() const override;
  void TriggerControllerBootSequenceRetry() const override;
  bool SupportsRegisterAccessViaDataEndpoint() const override;
  std::shared_ptr<ZqDataBlock> ReadRegister(uint32_t address, uint32_t length) const override;
  void WriteRegister(uint32_t address, std::shared_ptr<ZqDataBlock> data) const override;

 protected:
  std::shared_ptr<ZqDataBlock> _ReadRegisterUsingDataEndpoint(uint32_t address, uint32_t length) const override;
  void _WriteRegisterUsingDataEndpoint(uint32_t address, std::shared_ptr<ZqDataBlock> data) const override;

 public:
  bool SupportsFlashAccessViaDataEndpoint() const override;

 protected:
  void _WriteToFlash(uint32_t address, std::shared_ptr<ZqDataBlock> data) const override;
  std::shared_ptr<ZqDataBlock> _ReadFromFlash(uint32_t address, uint32_t length) const override;
  void _WriteToFlashUsingDataEndpoint(uint32_t address, std::shared_ptr<ZqDataBlock> data) const override;
  std::shared_ptr<ZqDataBlock> _ReadFromFlashUsingDataEndpoint(uint32_t address, uint32_t length) const override;

 public:
  void WriteFpgaImageToRam(MvFpgaImage image) override;
  bool SupportsWritingFpgaImageToRam() const override;
  bool HasDeviceNodeList() const override;
  std::vector<MvDeviceNode> GetDeviceNodeList() const override;
};
