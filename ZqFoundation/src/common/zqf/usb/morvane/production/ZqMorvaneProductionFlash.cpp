// Flash access: checksums, erasing, protection, reads and writes, status, security ID, JEDEC id.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_7.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>

#include <string>

uint32_t ZqMorvaneProductionDeviceGen1_1_0::_ChecksumFlashRegion(uint32_t, uint32_t) const {
  throw MvApiNotSupportedException(std::string("_ChecksumFlashRegion") + " is not supported");
}

uint32_t ZqMorvaneProductionDeviceGen1_1_0::_ChecksumDataBlock(std::shared_ptr<ZqDataBlock>, uint32_t) const {
  throw MvApiNotSupportedException(std::string("_ChecksumDataBlock") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::SetSpiClockSpeed(uint32_t) const {
  throw MvApiNotSupportedException(std::string("SetSpiClockSpeed") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::EraseFlashChip() const {
  throw MvApiNotSupportedException(std::string("EraseFlashChip") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::FreezeFlashProtection() const {
  throw MvApiNotSupportedException(std::string("FreezeFlashProtection") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::ReadFromFlashSecId(uint16_t, uint32_t) const {
  throw MvApiNotSupportedException(std::string("ReadFromFlashSecId") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_AddFlashProtection(const unsigned char (*)[18]) const {
  throw MvApiNotSupportedException(std::string("_AddFlashProtection") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_ClearFlashProtection() const {
  throw MvApiNotSupportedException(std::string("_ClearFlashProtection") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_ReadFlashProtection() const {
  throw MvApiNotSupportedException(std::string("_ReadFlashProtection") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_EraseStaticFlashRegionContents() const {
  throw MvApiNotSupportedException(std::string("_EraseStaticFlashRegionContents") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_EraseDynamicFlashRegionContents() const {
  throw MvApiNotSupportedException(std::string("_EraseDynamicFlashRegionContents") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_EraseFlashSector(uint16_t) const {
  throw MvApiNotSupportedException(std::string("_EraseFlashSector") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_EraseFlashBlock(uint32_t) const {
  throw MvApiNotSupportedException(std::string("_EraseFlashBlock") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_WaitForFlashCompletion(uint32_t, uint32_t) const {
  throw MvApiNotSupportedException(std::string("_WaitForFlashCompletion") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteToFlashUsingControlEndpoint(uint32_t,
    std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("_WriteToFlashUsingControlEndpoint") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_GetFlashStatusUsingControlEndpoint() const {
  throw MvApiNotSupportedException(std::string("_GetFlashStatusUsingControlEndpoint") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetFlashJedecId() const {
  throw MvApiNotSupportedException(std::string("GetFlashJedecId") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::WriteToFlashSecId(uint32_t, std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("WriteToFlashSecId") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_FlashWritableCheck(const unsigned char (*)[18]) const {
  throw MvApiNotSupportedException(std::string("_FlashWritableCheck") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_4::_WriteToFlash(uint32_t, std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("_WriteToFlash") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_4::_ReadFromFlash(uint32_t, uint32_t) const {
  throw MvApiNotSupportedException(std::string("_ReadFromFlash") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_4::_WriteToFlashUsingDataEndpoint(uint32_t, std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("_WriteToFlashUsingDataEndpoint") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_4::_ReadFromFlashUsingDataEndpoint(uint32_t,
    uint32_t) const {
  throw MvApiNotSupportedException(std::string("_ReadFromFlashUsingDataEndpoint") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_7::_GetFlashStatus() const {
  throw MvApiNotSupportedException(std::string("_GetFlashStatus") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_7::_GetFlashStatusUsingDataEndpoint() const {
  throw MvApiNotSupportedException(std::string("_GetFlashStatusUsingDataEndpoint") + " is not supported");
}
