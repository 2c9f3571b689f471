#pragma once

#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include <memory>

struct ZqMorvaneProductionDeviceGen1_1_0_Impl;

// Generation 1.0 of the production interface: most of the interface over the control endpoint,
// and the checks and flash guard that the later generations share. Owns the I2C transaction
// counter and the raw-stream state.
class ZqMorvaneProductionDeviceGen1_1_0 : public ZqMorvaneProductionDevice {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" when
  // the device's USB ids are not those of a Morvane array.
  explicit ZqMorvaneProductionDeviceGen1_1_0(std::shared_ptr<ZqMorvaneDevice> device);
  // Stops a running raw stream first; lets no exception escape.
  ~ZqMorvaneProductionDeviceGen1_1_0() override;

 protected:
  void _UpgradeFirmware(std::shared_ptr<ZqIoUtils::ArchiveReader> package, std::string fpgaPartName,
                        uint16_t componentMask, MvFlashEraseOption eraseOption) const override;
  void _WriteStaticConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader> archive, std::string articleIdentifier,
                                 std::string bomIdentifier, bool keepHostContext, bool anonymousHardware,
                                 std::string serialNumber, std::string articleNumber, std::string revisionNumber,
                                 uint16_t componentMask) const override;

 public:
  void VerifyDynamicDataMapOnDevice(std::shared_ptr<const DynamicDataMap> map) const override;
  void VerifyEepromDataMapOnDevice(std::shared_ptr<const EepromDataMap> map) const override;

 protected:
  std::shared_ptr<StaticDataMap> _CreateDefaultStaticDataMap() const override;
  void _SetStaticDataMap(std::shared_ptr<const StaticDataMap> map, bool skipErase) const override;
  void _VerifyStaticDataMapOnDevice(std::shared_ptr<const StaticDataMap> map) const override;
  std::shared_ptr<DynamicDataMap> _CreateDefaultDynamicDataMap() const override;
  void _SetDynamicDataMap(std::shared_ptr<const DynamicDataMap> map, bool skipErase) const override;
  std::shared_ptr<EepromDataMap> _CreateDefaultEepromDataMap() const override;
  void _SetEepromDataMap(std::shared_ptr<const EepromDataMap> map) const override;

 public:
  bool HasTaskConfig() const override;
  std::shared_ptr<ZqDataBlock> GetTaskConfig() const override;
  bool HasNodeMap() const override;
  std::shared_ptr<ZqDataBlock> GetNodeMap() const override;
  bool HasFpgaConfig() const override;
  std::shared_ptr<ZqDataBlock> GetFpgaConfig() const override;
  bool HasFpgaImage() const override;
  std::shared_ptr<ZqDataBlock> GetFpgaImage() const override;
  bool HasControllerImage() const override;
  std::shared_ptr<ZqDataBlock> GetControllerImage() const override;

 protected:
  void _SetRegisterMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override;
  void _SetTaskConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override;
  void _SetPartConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override;
  void _SetFpgaConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override;
  void _SetNodeMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override;
  void _SetDeviceConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override;
  uint32_t _ChecksumFlashRegion(uint32_t address, uint32_t length) const override;
  uint32_t _ChecksumDataBlock(std::shared_ptr<ZqDataBlock> data, uint32_t seed) const override;

 public:
  void SetSpiClockSpeed(uint32_t frequencyHz) const override;
  void SetUsbSpeed(MvUsbSpeed speed) const override;

 protected:
  std::shared_ptr<ZqDataBlock> _ReadRegisterUsingControlEndpoint(uint32_t address, uint32_t length) const override;
  void _WriteRegisterUsingControlEndpoint(uint32_t address, std::shared_ptr<ZqDataBlock> data) const override;

 public:
  void EraseFlashChip() const override;
  void FreezeFlashProtection() const override;
  std::shared_ptr<ZqDataBlock> ReadFromFlashSecId(uint16_t offset, uint32_t length) const override;

 protected:
  void _AddFlashProtection(const unsigned char (*mask)[18]) const override;
  void _ClearFlashProtection() const override;
  std::shared_ptr<ZqDataBlock> _ReadFlashProtection() const override;
  void _EraseStaticFlashRegionContents() const override;
  void _EraseDynamicFlashRegionContents() const override;
  void _EraseFlashSector(uint16_t sector) const override;
  void _EraseFlashBlock(uint32_t address) const override;
  void _WaitForFlashCompletion(uint32_t pollIntervalMicroseconds, uint32_t maxPolls) const override;
  void _WriteToFlashUsingControlEndpoint(uint32_t address, std::shared_ptr<ZqDataBlock> data) const override;
  std::shared_ptr<ZqDataBlock> _GetFlashStatusUsingControlEndpoint() const override;

 public:
  void EraseEepromChip() const override;

 protected:
  std::shared_ptr<ZqDataBlock> _ReadFromEepromIdPage(uint16_t offset, uint32_t length) const override;
  void _EraseEepromBytes(uint16_t address, uint32_t count) const override;

 public:
  std::shared_ptr<ZqDataBlock> ReadFromI2cBus(std::shared_ptr<ZqDataBlock> command, uint8_t writeLength,
                                              uint32_t length) const override;

 protected:
  void _WriteToI2cBusUsingControlEndpoint(std::shared_ptr<ZqDataBlock> command,
                                          std::shared_ptr<ZqDataBlock> data) const override;
  std::shared_ptr<ZqDataBlock> _ReadFromI2cBusUsingControlEndpoint(uint16_t transaction,
                                                                   std::shared_ptr<ZqDataBlock> command,
                                                                   uint8_t writeLength, uint32_t length) const override;
  std::shared_ptr<ZqDataBlock> _ReadFromI2cBus2(uint8_t deviceAddress, uint16_t registerAddress,
                                                MvDeviceAddressSize addressSize, uint16_t length) override;
  void _WriteToI2cBus2(uint8_t deviceAddress, uint16_t registerAddress, MvDeviceAddressSize addressSize,
                       std::shared_ptr<ZqDataBlock> data) const override;
  void _WriteFpgaImageToFlash(MvFpgaImage image, bool skipErase) const override;
  void _WriteControllerImageToFlash(std::shared_ptr<ZqDataBlock> image, bool skipErase) const override;
  void _InvalidateCurrentControllerBootImage() const override;

 public:
  std::vector<uint16_t> GetTaskDataList() const override;
  std::shared_ptr<ZqDataBlock> GetTaskData(uint16_t taskId) const override;
  void TriggerBootSequence() const override;
  void StartRawStreaming(uint8_t endpoint, bool isochronous, std::string path,
                         std::function<void(std::string)> messageCallback, uint8_t messageFlags) override;
  void StopRawStreaming() override;
  std::shared_ptr<ZqDataBlock> GetFlashJedecId() const override;
  MvDeviceUsbBootStatistics GetDeviceUsbBootLogStatistics() const override;

 protected:
  MvDebugStatus _GetDebugStatus() const override;

 public:
  void AddProductionLogEntry(ZqTimestamp time, std::string text) const override;
  std::map<ZqTimestamp, std::string> GetProductionLog() const override;
  std::vector<std::pair<ZqTimestamp, std::string>> GetProductionLogRecords() const override;
  void WriteToFlashSecId(uint32_t offset, std::shared_ptr<ZqDataBlock> data) const override;
  void EraseEepromIdPageBytes(uint16_t offset, uint32_t count) const override;

 protected:
  void _WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data) const override;
  void _WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data, uint8_t attempts) const override;
  void _LockEepromIdPage() const override;
  void _UnlockEepromIdPage() const override;

 protected:
  // Appended to the interface: checksum checks of the sections and images read back from
  // flash, and the guard of flash writes against the block protection.
  virtual void _VerifyRegisterMapDeviceHash(std::shared_ptr<ZqDataBlock> data, std::shared_ptr<ZqDataBlock> expected,
                                            uint16_t version) const;
  virtual void _VerifyTaskConfigDeviceHash(std::shared_ptr<ZqDataBlock> data, std::shared_ptr<ZqDataBlock> expected,
                                           uint16_t version) const;
  virtual void _VerifyPartConfigDeviceHash(std::shared_ptr<ZqDataBlock> data, uint16_t version) const;
  virtual void _VerifyDeviceFpgaImageHash(std::shared_ptr<ZqDataBlock> data, std::shared_ptr<ZqDataBlock> expected,
                                          uint16_t version) const;
  virtual void _VerifyDeviceControllerImageHash(std::shared_ptr<ZqDataBlock> data,
                                                std::shared_ptr<ZqDataBlock> expected, uint16_t version) const;
  virtual void _FlashWritableCheck(const unsigned char (*mask)[18]) const;

  // The private part: the I2C transaction counter and the raw-stream state.
  ZqMorvaneProductionDeviceGen1_1_0_Impl& GetGen1PrivatePart() const { return *impl_; }

 private:
  // The write of one configuration section or image with the update of its data map
  // (ZqMorvaneProductionSections.cpp).
  struct FlashAreaWrite;
  void WriteFlashArea(const FlashAreaWrite& area) const;

  std::shared_ptr<ZqMorvaneProductionDeviceGen1_1_0_Impl> impl_;
};
