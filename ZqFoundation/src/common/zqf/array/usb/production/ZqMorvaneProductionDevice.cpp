#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include <zqf/array/usb/driver/MvApiNotSupportedException.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/boot/ZqCypressDevice.h>

#include <utility>

struct ZqMorvaneProductionDeviceImpl {
  std::shared_ptr<ZqMorvaneDevice> device;
};

namespace {

[[noreturn]] void ThrowNotSupported(const char* operationName) {
  throw MvApiNotSupportedException(std::string(operationName));
}

}  // namespace

ZqMorvaneProductionDevice::ZqMorvaneProductionDevice(std::shared_ptr<ZqMorvaneDevice> device)
    : impl_(std::make_shared<ZqMorvaneProductionDeviceImpl>(ZqMorvaneProductionDeviceImpl{std::move(device)})),
      hashListThreshold_(14, 0, 0, "") {}

ZqMorvaneProductionDevice::~ZqMorvaneProductionDevice() = default;

std::shared_ptr<ZqMorvaneDevice> ZqMorvaneProductionDevice::GetMorvaneDevice() const { return impl_->device; }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetControllerBinaryImage(
    std::shared_ptr<ZqInputStream> stream) {
  return ZqCypressDevice::GetControllerBinaryImage(*stream);
}

bool ZqMorvaneProductionDevice::IsValidDataLocation(MvDataLocation2 location) {
  const auto value = static_cast<uint8_t>(location);
  return (value >= 1 && value <= 9) || value == 32 || value == 33;
}

// Gate, version and firmware entry points.

void ZqMorvaneProductionDevice::_PublicApiGate() const { GetMorvaneDevice()->_PublicApiGate(); }

MvVersion ZqMorvaneProductionDevice::ForceDeviceVersionRecheck() const {
  _PublicApiGate();
  return GetMorvaneDevice()->_GetDeviceVersion(MvVersionRequest::Reread);
}

void ZqMorvaneProductionDevice::UpgradeFirmware(std::shared_ptr<ZqIoUtils::ArchiveReader> package,
                                                std::string fpgaPartName) const {
  _PublicApiGate();
  _UpgradeFirmware(std::move(package), std::move(fpgaPartName), 0xFFFF, MvFlashEraseOption::Erase);
}

void ZqMorvaneProductionDevice::MockWriteFirmwareConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader> package,
                                                               std::string fpgaPartName) const {
  _PublicApiGate();
  _UpgradeFirmware(std::move(package), std::move(fpgaPartName), 0x001C, MvFlashEraseOption::Keep);
}

void ZqMorvaneProductionDevice::WriteStaticConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader> archive,
                                                         std::string articleIdentifier, std::string bomIdentifier,
                                                         bool keepHostContext, bool anonymousHardware,
                                                         std::string serialNumber, std::string articleNumber,
                                                         std::string revisionNumber) const {
  _PublicApiGate();
  _WriteStaticConfiguration(std::move(archive), std::move(articleIdentifier), std::move(bomIdentifier), keepHostContext,
                            anonymousHardware, std::move(serialNumber), std::move(articleNumber),
                            std::move(revisionNumber), 0xFFFF);
}

void ZqMorvaneProductionDevice::MockWriteStaticConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader> archive,
                                                             std::string articleIdentifier,
                                                             std::string bomIdentifier) const {
  _WriteStaticConfiguration(std::move(archive), std::move(articleIdentifier), std::move(bomIdentifier), false, false,
                            "", "", "", 0x0300);
}

void ZqMorvaneProductionDevice::_UpgradeFirmware(std::shared_ptr<ZqIoUtils::ArchiveReader>, std::string, uint16_t,
                                                 MvFlashEraseOption) const {
  ThrowNotSupported("_UpgradeFirmware");
}

void ZqMorvaneProductionDevice::_WriteStaticConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader>, std::string,
                                                          std::string, bool, bool, std::string, std::string,
                                                          std::string, uint16_t) const {
  ThrowNotSupported("_WriteStaticConfiguration");
}

// Data maps.

std::shared_ptr<StaticDataMap> ZqMorvaneProductionDevice::CreateDefaultStaticDataMap() const {
  _PublicApiGate();
  return _CreateDefaultStaticDataMap();
}

std::shared_ptr<const StaticDataMap> ZqMorvaneProductionDevice::GetStaticDataMap() const {
  _PublicApiGate();
  return _GetStaticDataMap();
}

std::shared_ptr<const StaticDataMap> ZqMorvaneProductionDevice::GetRawStaticDataMap() const {
  _PublicApiGate();
  return GetMorvaneDevice()->_GetRawStaticDataMap();
}

void ZqMorvaneProductionDevice::SetStaticDataMap(std::shared_ptr<const StaticDataMap> map, bool skipErase) const {
  _PublicApiGate();
  _SetStaticDataMap(std::move(map), skipErase);
}

void ZqMorvaneProductionDevice::VerifyStaticDataMapOnDevice(std::shared_ptr<const StaticDataMap> map) const {
  _PublicApiGate();
  _VerifyStaticDataMapOnDevice(std::move(map));
}

std::shared_ptr<DynamicDataMap> ZqMorvaneProductionDevice::CreateDefaultDynamicDataMap() const {
  _PublicApiGate();
  return _CreateDefaultDynamicDataMap();
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneProductionDevice::GetDynamicDataMap() const {
  _PublicApiGate();
  return _GetDynamicDataMap();
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneProductionDevice::GetRawDynamicDataMap() const {
  _PublicApiGate();
  return _GetRawDynamicDataMap();
}

void ZqMorvaneProductionDevice::SetDynamicDataMap(std::shared_ptr<const DynamicDataMap> map, bool skipErase) const {
  _PublicApiGate();
  _SetDynamicDataMap(std::move(map), skipErase);
}

void ZqMorvaneProductionDevice::VerifyDynamicDataMapOnDevice(std::shared_ptr<const DynamicDataMap>) const {
  ThrowNotSupported("VerifyDynamicDataMapOnDevice");
}

std::shared_ptr<EepromDataMap> ZqMorvaneProductionDevice::CreateDefaultEepromDataMap() const {
  _PublicApiGate();
  return _CreateDefaultEepromDataMap();
}

std::shared_ptr<const EepromDataMap> ZqMorvaneProductionDevice::GetEepromDataMap() const {
  _PublicApiGate();
  return _GetEepromDataMap();
}

std::shared_ptr<const EepromDataMap> ZqMorvaneProductionDevice::GetRawEepromDataMap() const {
  _PublicApiGate();
  return _GetRawEepromDataMap();
}

void ZqMorvaneProductionDevice::SetEepromDataMap(std::shared_ptr<const EepromDataMap> map) const {
  _PublicApiGate();
  _SetEepromDataMap(std::move(map));
}

void ZqMorvaneProductionDevice::VerifyEepromDataMapOnDevice(std::shared_ptr<const EepromDataMap>) const {
  ThrowNotSupported("VerifyEepromDataMapOnDevice");
}

std::shared_ptr<StaticDataMap> ZqMorvaneProductionDevice::_CreateDefaultStaticDataMap() const {
  ThrowNotSupported("_CreateDefaultStaticDataMap");
}

void ZqMorvaneProductionDevice::_SetStaticDataMap(std::shared_ptr<const StaticDataMap>, bool) const {
  ThrowNotSupported("_SetStaticDataMap");
}

std::shared_ptr<const StaticDataMap> ZqMorvaneProductionDevice::_GetStaticDataMap() const {
  return GetMorvaneDevice()->_GetStaticDataMap();
}

void ZqMorvaneProductionDevice::_VerifyStaticDataMapOnDevice(std::shared_ptr<const StaticDataMap>) const {
  ThrowNotSupported("_VerifyStaticDataMapOnDevice");
}

std::shared_ptr<DynamicDataMap> ZqMorvaneProductionDevice::_CreateDefaultDynamicDataMap() const {
  ThrowNotSupported("_CreateDefaultDynamicDataMap");
}

void ZqMorvaneProductionDevice::_SetDynamicDataMap(std::shared_ptr<const DynamicDataMap>, bool) const {
  ThrowNotSupported("_SetDynamicDataMap");
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneProductionDevice::_GetDynamicDataMap() const {
  return GetMorvaneDevice()->_GetDynamicDataMap();
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneProductionDevice::_GetRawDynamicDataMap() const {
  return GetMorvaneDevice()->_GetRawDynamicDataMap();
}

std::shared_ptr<EepromDataMap> ZqMorvaneProductionDevice::_CreateDefaultEepromDataMap() const {
  ThrowNotSupported("_CreateDefaultEepromDataMap");
}

void ZqMorvaneProductionDevice::_SetEepromDataMap(std::shared_ptr<const EepromDataMap>) const {
  ThrowNotSupported("_SetEepromDataMap");
}

std::shared_ptr<const EepromDataMap> ZqMorvaneProductionDevice::_GetEepromDataMap() const {
  return GetMorvaneDevice()->_GetEepromDataMap();
}

std::shared_ptr<const EepromDataMap> ZqMorvaneProductionDevice::_GetRawEepromDataMap() const {
  return GetMorvaneDevice()->_GetRawEepromDataMap();
}

// Configuration sections in flash.

void ZqMorvaneProductionDevice::SetDeviceConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  _PublicApiGate();
  _SetDeviceConfig(std::move(data), skipErase);
}

void ZqMorvaneProductionDevice::SetRegisterMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  _PublicApiGate();
  _SetRegisterMap(std::move(data), skipErase);
}

void ZqMorvaneProductionDevice::SetPartConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  _PublicApiGate();
  _SetPartConfig(std::move(data), skipErase);
}

bool ZqMorvaneProductionDevice::HasTaskConfig() const { return false; }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetTaskConfig() const { ThrowNotSupported("GetTaskConfig"); }

void ZqMorvaneProductionDevice::SetTaskConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  _PublicApiGate();
  _SetTaskConfig(std::move(data), skipErase);
}

bool ZqMorvaneProductionDevice::HasNodeMap() const { return false; }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetNodeMap() const { ThrowNotSupported("GetNodeMap"); }

void ZqMorvaneProductionDevice::SetNodeMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  _PublicApiGate();
  _SetNodeMap(std::move(data), skipErase);
}

bool ZqMorvaneProductionDevice::HasFpgaConfig() const { return false; }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetFpgaConfig() const { ThrowNotSupported("GetFpgaConfig"); }

void ZqMorvaneProductionDevice::SetFpgaConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  _PublicApiGate();
  _SetFpgaConfig(std::move(data), skipErase);
}

bool ZqMorvaneProductionDevice::HasFpgaImage() const { return false; }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetFpgaImage() const { ThrowNotSupported("GetFpgaImage"); }

bool ZqMorvaneProductionDevice::HasControllerImage() const { return false; }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetControllerImage() const {
  ThrowNotSupported("GetControllerImage");
}

void ZqMorvaneProductionDevice::_SetRegisterMap(std::shared_ptr<ZqDataBlock>, bool) const {
  ThrowNotSupported("_SetRegisterMap");
}

void ZqMorvaneProductionDevice::_SetTaskConfig(std::shared_ptr<ZqDataBlock>, bool) const {
  ThrowNotSupported("_SetTaskConfig");
}

void ZqMorvaneProductionDevice::_SetPartConfig(std::shared_ptr<ZqDataBlock>, bool) const {
  ThrowNotSupported("_SetPartConfig");
}

void ZqMorvaneProductionDevice::_SetFpgaConfig(std::shared_ptr<ZqDataBlock>, bool) const {
  ThrowNotSupported("_SetFpgaConfig");
}

void ZqMorvaneProductionDevice::_SetNodeMap(std::shared_ptr<ZqDataBlock>, bool) const {
  ThrowNotSupported("_SetNodeMap");
}

void ZqMorvaneProductionDevice::_SetDeviceConfig(std::shared_ptr<ZqDataBlock>, bool) const {
  ThrowNotSupported("_SetDeviceConfig");
}

// Checksums, clock, USB speed and controller state.

uint32_t ZqMorvaneProductionDevice::ChecksumFlashRegion(uint32_t address, uint32_t length) const {
  _PublicApiGate();
  return _ChecksumFlashRegion(address, length);
}

uint32_t ZqMorvaneProductionDevice::ChecksumDataBlock(std::shared_ptr<ZqDataBlock> data, uint32_t seed) const {
  _PublicApiGate();
  return _ChecksumDataBlock(std::move(data), seed);
}

uint32_t ZqMorvaneProductionDevice::_ChecksumFlashRegion(uint32_t, uint32_t) const {
  ThrowNotSupported("_ChecksumFlashRegion");
}

uint32_t ZqMorvaneProductionDevice::_ChecksumDataBlock(std::shared_ptr<ZqDataBlock>, uint32_t) const {
  ThrowNotSupported("_ChecksumDataBlock");
}

void ZqMorvaneProductionDevice::SetSpiClockSpeed(uint32_t) const { ThrowNotSupported("SetSpiClockSpeed"); }

void ZqMorvaneProductionDevice::SetUsbSpeed(MvUsbSpeed) const { ThrowNotSupported("SetUsbSpeed"); }

MvUsbSpeed ZqMorvaneProductionDevice::GetUsbSpeed() const {
  _PublicApiGate();
  return GetMorvaneDevice()->_GetUsbSpeed();
}

void ZqMorvaneProductionDevice::SwitchToState(MvControllerState state) const {
  _PublicApiGate();
  GetMorvaneDevice()->_SwitchToState(state);
}

bool ZqMorvaneProductionDevice::SupportsDeviceMocking() const { return false; }

void ZqMorvaneProductionDevice::TriggerControllerBootSequenceRetry() const {
  ThrowNotSupported("TriggerControllerBootSequenceRetry");
}

// Registers.

bool ZqMorvaneProductionDevice::SupportsRegisterAccessViaDataEndpoint() const { return false; }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::ReadRegister(uint32_t address, uint32_t length) const {
  _PublicApiGate();
  return _ReadRegisterUsingControlEndpoint(address, length);
}

void ZqMorvaneProductionDevice::WriteRegister(uint32_t address, std::shared_ptr<ZqDataBlock> data) const {
  _PublicApiGate();
  _WriteRegisterUsingControlEndpoint(address, std::move(data));
}

bool ZqMorvaneProductionDevice::HasRegisterUpdateLock() const { return false; }

void ZqMorvaneProductionDevice::RegisterUpdateLock() const { ThrowNotSupported("RegisterUpdateLock"); }

void ZqMorvaneProductionDevice::RegisterUpdateUnlock() const { ThrowNotSupported("RegisterUpdateUnlock"); }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadRegisterUsingControlEndpoint(uint32_t, uint32_t) const {
  ThrowNotSupported("_ReadRegisterUsingControlEndpoint");
}

void ZqMorvaneProductionDevice::_WriteRegisterUsingControlEndpoint(uint32_t, std::shared_ptr<ZqDataBlock>) const {
  ThrowNotSupported("_WriteRegisterUsingControlEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadRegisterUsingDataEndpoint(uint32_t, uint32_t) const {
  ThrowNotSupported("_ReadRegisterUsingDataEndpoint");
}

void ZqMorvaneProductionDevice::_WriteRegisterUsingDataEndpoint(uint32_t, std::shared_ptr<ZqDataBlock>) const {
  ThrowNotSupported("_WriteRegisterUsingDataEndpoint");
}

// Flash.

void ZqMorvaneProductionDevice::EraseStaticFlashRegionContents() const {
  _PublicApiGate();
  _EraseStaticFlashRegionContents();
}

void ZqMorvaneProductionDevice::EraseDynamicFlashRegionContents() const {
  _PublicApiGate();
  _EraseDynamicFlashRegionContents();
}

void ZqMorvaneProductionDevice::EraseFlashSector(uint16_t sector) const {
  _PublicApiGate();
  _EraseFlashSector(sector);
}

void ZqMorvaneProductionDevice::EraseFlashBlock(uint32_t address) const {
  _PublicApiGate();
  _EraseFlashBlock(address);
}

void ZqMorvaneProductionDevice::EraseFlashChip() const { ThrowNotSupported("EraseFlashChip"); }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetFlashStatus() const {
  _PublicApiGate();
  return _GetFlashStatus();
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::ReadFlashProtection() const {
  _PublicApiGate();
  return _ReadFlashProtection();
}

void ZqMorvaneProductionDevice::ClearFlashProtection() const {
  _PublicApiGate();
  _ClearFlashProtection();
}

void ZqMorvaneProductionDevice::AddFlashProtection(const unsigned char (*mask)[18]) const {
  _PublicApiGate();
  _AddFlashProtection(mask);
}

void ZqMorvaneProductionDevice::FreezeFlashProtection() const { ThrowNotSupported("FreezeFlashProtection"); }

bool ZqMorvaneProductionDevice::SupportsFlashAccessViaDataEndpoint() const { return false; }

void ZqMorvaneProductionDevice::WriteToFlash(uint32_t address, std::shared_ptr<ZqDataBlock> data) const {
  _PublicApiGate();
  _WriteToFlash(address, std::move(data));
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::ReadFromFlash(uint32_t address, uint32_t length) const {
  _PublicApiGate();
  return _ReadFromFlash(address, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::ReadFromFlashSecId(uint16_t, uint32_t) const {
  ThrowNotSupported("ReadFromFlashSecId");
}

void ZqMorvaneProductionDevice::_AddFlashProtection(const unsigned char (*)[18]) const {
  ThrowNotSupported("_AddFlashProtection");
}

void ZqMorvaneProductionDevice::_ClearFlashProtection() const { ThrowNotSupported("_ClearFlashProtection"); }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadFlashProtection() const {
  ThrowNotSupported("_ReadFlashProtection");
}

void ZqMorvaneProductionDevice::_EraseStaticFlashRegionContents() const {
  ThrowNotSupported("_EraseStaticFlashRegionContents");
}

void ZqMorvaneProductionDevice::_EraseDynamicFlashRegionContents() const {
  ThrowNotSupported("_EraseDynamicFlashRegionContents");
}

void ZqMorvaneProductionDevice::_EraseFlashSector(uint16_t) const { ThrowNotSupported("_EraseFlashSector"); }

void ZqMorvaneProductionDevice::_EraseFlashBlock(uint32_t) const { ThrowNotSupported("_EraseFlashBlock"); }

void ZqMorvaneProductionDevice::_WaitForFlashCompletion(uint32_t, uint32_t) const {
  ThrowNotSupported("_WaitForFlashCompletion");
}

void ZqMorvaneProductionDevice::_WriteToFlash(uint32_t address, std::shared_ptr<ZqDataBlock> data) const {
  _WriteToFlashUsingControlEndpoint(address, std::move(data));
}

void ZqMorvaneProductionDevice::_WriteToFlashUsingControlEndpoint(uint32_t, std::shared_ptr<ZqDataBlock>) const {
  ThrowNotSupported("_WriteToFlashUsingControlEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadFromFlash(uint32_t address, uint32_t length) const {
  return _ReadFromFlashUsingControlEndpoint(address, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadFromFlashUsingControlEndpoint(uint32_t address,
                                                                                           uint32_t length) const {
  return GetMorvaneDevice()->_ReadFromFlashUsingControlEndpoint(address, length);
}

void ZqMorvaneProductionDevice::_WriteToFlashUsingDataEndpoint(uint32_t, std::shared_ptr<ZqDataBlock>) const {
  ThrowNotSupported("_WriteToFlashUsingDataEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadFromFlashUsingDataEndpoint(uint32_t, uint32_t) const {
  ThrowNotSupported("_ReadFromFlashUsingDataEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_GetFlashStatus() const {
  return _GetFlashStatusUsingControlEndpoint();
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_GetFlashStatusUsingControlEndpoint() const {
  ThrowNotSupported("_GetFlashStatusUsingControlEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_GetFlashStatusUsingDataEndpoint() const {
  ThrowNotSupported("_GetFlashStatusUsingDataEndpoint");
}

// EEPROM.

void ZqMorvaneProductionDevice::WriteToEeprom(uint16_t address, std::shared_ptr<ZqDataBlock> data) const {
  _PublicApiGate();
  _WriteToEeprom(address, std::move(data));
}

void ZqMorvaneProductionDevice::WriteToEepromWithRetries(uint16_t address, std::shared_ptr<ZqDataBlock> data,
                                                         uint8_t attempts) const {
  _PublicApiGate();
  _WriteToEepromWithRetries(address, std::move(data), attempts);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::ReadFromEeprom(uint16_t address, uint32_t length) const {
  _PublicApiGate();
  return _ReadFromEeprom(address, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::ReadFromEepromIdPage(uint16_t offset, uint32_t length) const {
  _PublicApiGate();
  return _ReadFromEepromIdPage(offset, length);
}

void ZqMorvaneProductionDevice::EraseEepromBytes(uint16_t address, uint32_t count) const {
  _PublicApiGate();
  _EraseEepromBytes(address, count);
}

void ZqMorvaneProductionDevice::EraseEepromChip() const { ThrowNotSupported("EraseEepromChip"); }

void ZqMorvaneProductionDevice::_WriteToEeprom(uint16_t address, std::shared_ptr<ZqDataBlock> data) const {
  GetMorvaneDevice()->_WriteToEeprom(address, std::move(data));
}

void ZqMorvaneProductionDevice::_WriteToEepromWithRetries(uint16_t address, std::shared_ptr<ZqDataBlock> data,
                                                          uint8_t attempts) const {
  GetMorvaneDevice()->_WriteToEepromWithRetries(address, std::move(data), attempts);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadFromEeprom(uint16_t address, uint32_t length) const {
  return GetMorvaneDevice()->_ReadFromEeprom(address, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadFromEepromIdPage(uint16_t, uint32_t) const {
  ThrowNotSupported("_ReadFromEepromIdPage");
}

void ZqMorvaneProductionDevice::_EraseEepromBytes(uint16_t, uint32_t) const { ThrowNotSupported("_EraseEepromBytes"); }

// I2C bus.

void ZqMorvaneProductionDevice::WriteToI2cBus(std::shared_ptr<ZqDataBlock> command,
                                              std::shared_ptr<ZqDataBlock> data) const {
  _PublicApiGate();
  _WriteToI2cBus(std::move(command), std::move(data));
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::ReadFromI2cBus(std::shared_ptr<ZqDataBlock>, uint8_t,
                                                                       uint32_t) const {
  ThrowNotSupported("ReadFromI2cBus");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::ReadFromI2cBus2(uint8_t deviceAddress, uint16_t registerAddress,
                                                                        MvDeviceAddressSize addressSize,
                                                                        uint16_t length) {
  _PublicApiGate();
  return _ReadFromI2cBus2(deviceAddress, registerAddress, addressSize, length);
}

void ZqMorvaneProductionDevice::WriteToI2cBus2(uint8_t deviceAddress, uint16_t registerAddress,
                                               MvDeviceAddressSize addressSize,
                                               std::shared_ptr<ZqDataBlock> data) const {
  _PublicApiGate();
  _WriteToI2cBus2(deviceAddress, registerAddress, addressSize, std::move(data));
}

void ZqMorvaneProductionDevice::_WriteToI2cBus(std::shared_ptr<ZqDataBlock> command,
                                               std::shared_ptr<ZqDataBlock> data) const {
  _WriteToI2cBusUsingControlEndpoint(std::move(command), std::move(data));
}

void ZqMorvaneProductionDevice::_WriteToI2cBusUsingControlEndpoint(std::shared_ptr<ZqDataBlock>,
                                                                   std::shared_ptr<ZqDataBlock>) const {
  ThrowNotSupported("_WriteToI2cBusUsingControlEndpoint");
}

void ZqMorvaneProductionDevice::_WriteToI2cBusUsingDataEndpoint(std::shared_ptr<ZqDataBlock>,
                                                                std::shared_ptr<ZqDataBlock>) const {
  ThrowNotSupported("_WriteToI2cBusUsingDataEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadFromI2cBus(uint16_t transaction,
                                                                        std::shared_ptr<ZqDataBlock> command,
                                                                        uint8_t writeLength, uint32_t length) const {
  return _ReadFromI2cBusUsingControlEndpoint(transaction, std::move(command), writeLength, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadFromI2cBusUsingControlEndpoint(
    uint16_t, std::shared_ptr<ZqDataBlock>, uint8_t, uint32_t) const {
  ThrowNotSupported("_ReadFromI2cBusUsingControlEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadFromI2cBusUsingDataEndpoint(uint16_t,
                                                                                         std::shared_ptr<ZqDataBlock>,
                                                                                         uint8_t, uint32_t) const {
  ThrowNotSupported("_ReadFromI2cBusUsingDataEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_ReadFromI2cBus2(uint8_t, uint16_t, MvDeviceAddressSize,
                                                                         uint16_t) {
  ThrowNotSupported("_ReadFromI2cBus2");
}

void ZqMorvaneProductionDevice::_WriteToI2cBus2(uint8_t, uint16_t, MvDeviceAddressSize,
                                                std::shared_ptr<ZqDataBlock>) const {
  ThrowNotSupported("_WriteToI2cBus2");
}

// Controller and FPGA images.

void ZqMorvaneProductionDevice::WriteFpgaImageToRam(MvFpgaImage) { ThrowNotSupported("WriteFpgaImageToRam"); }

void ZqMorvaneProductionDevice::WriteFpgaImageToFlash(MvFpgaImage image, bool skipErase) const {
  _PublicApiGate();
  _WriteFpgaImageToFlash(std::move(image), skipErase);
}

bool ZqMorvaneProductionDevice::SupportsWritingFpgaImageToRam() const { return false; }

void ZqMorvaneProductionDevice::WriteControllerImageToFlash(std::shared_ptr<ZqDataBlock> image, bool skipErase) const {
  _PublicApiGate();
  _WriteControllerImageToFlash(std::move(image), skipErase);
}

void ZqMorvaneProductionDevice::InvalidateCurrentControllerBootImage() const {
  _PublicApiGate();
  _InvalidateCurrentControllerBootImage();
}

void ZqMorvaneProductionDevice::_WriteFpgaImageToFlash(MvFpgaImage, bool) const {
  ThrowNotSupported("_WriteFpgaImageToFlash");
}

void ZqMorvaneProductionDevice::_WriteControllerImageToFlash(std::shared_ptr<ZqDataBlock>, bool) const {
  ThrowNotSupported("_WriteControllerImageToFlash");
}

void ZqMorvaneProductionDevice::_InvalidateCurrentControllerBootImage() const {
  ThrowNotSupported("_InvalidateCurrentControllerBootImage");
}

// Tasks, raw streaming and diagnostics.

std::vector<uint16_t> ZqMorvaneProductionDevice::GetTaskList() const {
  _PublicApiGate();
  return _GetTaskList();
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetTask(uint16_t taskId) const {
  _PublicApiGate();
  return _GetTask(taskId);
}

std::vector<uint16_t> ZqMorvaneProductionDevice::GetTaskDataList() const { ThrowNotSupported("GetTaskDataList"); }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetTaskData(uint16_t) const {
  ThrowNotSupported("GetTaskData");
}

void ZqMorvaneProductionDevice::TriggerBootSequence() const { ThrowNotSupported("TriggerBootSequence"); }

void ZqMorvaneProductionDevice::WriteCustomTask(uint16_t part, uint16_t instance, uint16_t operation,
                                                std::shared_ptr<ZqDataBlock> data) const {
  _PublicApiGate();
  _WriteCustomTask(part, instance, operation, std::move(data));
}

std::vector<uint16_t> ZqMorvaneProductionDevice::_GetTaskList() const { return GetMorvaneDevice()->_GetTaskList(); }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::_GetTask(uint16_t taskId) const {
  return GetMorvaneDevice()->_GetTask(taskId);
}

void ZqMorvaneProductionDevice::_WriteCustomTask(uint16_t part, uint16_t instance, uint16_t operation,
                                                 std::shared_ptr<ZqDataBlock> data) const {
  GetMorvaneDevice()->_WriteTaskData(part, instance, operation, std::move(data));
}

void ZqMorvaneProductionDevice::StartRawStreaming(uint8_t, bool, std::string, std::function<void(std::string)>,
                                                  uint8_t) {
  ThrowNotSupported("StartRawStreaming");
}

void ZqMorvaneProductionDevice::StopRawStreaming() { ThrowNotSupported("StopRawStreaming"); }

bool ZqMorvaneProductionDevice::SupportsProtoAutoExposureCalculation() const { return false; }

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetProtoAutoExposureCalculations() const {
  ThrowNotSupported("GetProtoAutoExposureCalculations");
}

ZqMorvaneProductionDevice::MvDebugStatus ZqMorvaneProductionDevice::GetDebugStatus() const {
  _PublicApiGate();
  return _GetDebugStatus();
}

std::vector<MvDebugLogEntry> ZqMorvaneProductionDevice::GetDebugLog(bool full) const {
  _PublicApiGate();
  return _GetDebugLog(full);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetFlashJedecId() const {
  ThrowNotSupported("GetFlashJedecId");
}

ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics ZqMorvaneProductionDevice::GetDeviceUsbBootLogStatistics() const {
  ThrowNotSupported("GetDeviceUsbBootLogStatistics");
}

ZqMorvaneProductionDevice::MvDebugStatus ZqMorvaneProductionDevice::_GetDebugStatus() const {
  ThrowNotSupported("_GetDebugStatus");
}

std::vector<MvDebugLogEntry> ZqMorvaneProductionDevice::_GetDebugLog(bool full) const {
  return GetMorvaneDevice()->GetDebugLog(full);
}

// Production log, node list, FPGA register list, flash security ID and EEPROM ID page.

void ZqMorvaneProductionDevice::AddProductionLogEntry(ZqTimestamp, std::string) const {
  ThrowNotSupported("AddProductionLogEntry");
}

std::map<ZqTimestamp, std::string> ZqMorvaneProductionDevice::GetProductionLog() const {
  ThrowNotSupported("GetProductionLog");
}

std::vector<std::pair<ZqTimestamp, std::string>> ZqMorvaneProductionDevice::GetProductionLogRecords() const {
  ThrowNotSupported("GetProductionLogRecords");
}

bool ZqMorvaneProductionDevice::HasDeviceNodeList() const { return false; }

std::vector<ZqMorvaneProductionDevice::MvDeviceNode> ZqMorvaneProductionDevice::GetDeviceNodeList() const {
  ThrowNotSupported("GetDeviceNodeList");
}

bool ZqMorvaneProductionDevice::HasFpgaRegisterList() const { return false; }

ZqMorvaneProductionDevice::MvFpgaRegisterList ZqMorvaneProductionDevice::GetFpgaRegisterList() const {
  ThrowNotSupported("GetFpgaRegisterList");
}

void ZqMorvaneProductionDevice::WriteToFlashSecId(uint32_t, std::shared_ptr<ZqDataBlock>) const {
  ThrowNotSupported("WriteToFlashSecId");
}

void ZqMorvaneProductionDevice::WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data) const {
  _PublicApiGate();
  _WriteToEepromIdPage(offset, std::move(data));
}

void ZqMorvaneProductionDevice::WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data,
                                                    uint8_t attempts) const {
  _PublicApiGate();
  _WriteToEepromIdPage(offset, std::move(data), attempts);
}

void ZqMorvaneProductionDevice::EraseEepromIdPageBytes(uint16_t, uint32_t) const {
  ThrowNotSupported("EraseEepromIdPageBytes");
}

void ZqMorvaneProductionDevice::LockEepromIdPage() const {
  _PublicApiGate();
  _LockEepromIdPage();
}

void ZqMorvaneProductionDevice::UnlockEepromIdPage() const {
  _PublicApiGate();
  _UnlockEepromIdPage();
}

void ZqMorvaneProductionDevice::_WriteToEepromIdPage(uint16_t, std::shared_ptr<ZqDataBlock>) const {
  ThrowNotSupported("_WriteToEepromIdPage");
}

void ZqMorvaneProductionDevice::_WriteToEepromIdPage(uint16_t, std::shared_ptr<ZqDataBlock>, uint8_t) const {
  ThrowNotSupported("_WriteToEepromIdPage");
}

void ZqMorvaneProductionDevice::_LockEepromIdPage() const { ThrowNotSupported("_LockEepromIdPage"); }

void ZqMorvaneProductionDevice::_UnlockEepromIdPage() const { ThrowNotSupported("_UnlockEepromIdPage"); }
