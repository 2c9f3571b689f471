// Register, EEPROM, EEPROM ID page and I2C access.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_8.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>

#include <string>

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_ReadRegisterUsingControlEndpoint(uint32_t,
    uint32_t) const {
  throw MvApiNotSupportedException(std::string("_ReadRegisterUsingControlEndpoint") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteRegisterUsingControlEndpoint(uint32_t,
    std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("_WriteRegisterUsingControlEndpoint") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::EraseEepromChip() const {
  throw MvApiNotSupportedException(std::string("EraseEepromChip") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_ReadFromEepromIdPage(uint16_t, uint32_t) const {
  throw MvApiNotSupportedException(std::string("_ReadFromEepromIdPage") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_EraseEepromBytes(uint16_t, uint32_t) const {
  throw MvApiNotSupportedException(std::string("_EraseEepromBytes") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::ReadFromI2cBus(std::shared_ptr<ZqDataBlock>, uint8_t,
    uint32_t) const {
  throw MvApiNotSupportedException(std::string("ReadFromI2cBus") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteToI2cBusUsingControlEndpoint(std::shared_ptr<ZqDataBlock>,
    std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("_WriteToI2cBusUsingControlEndpoint") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_ReadFromI2cBusUsingControlEndpoint(uint16_t,
    std::shared_ptr<ZqDataBlock>, uint8_t, uint32_t) const {
  throw MvApiNotSupportedException(std::string("_ReadFromI2cBusUsingControlEndpoint") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_ReadFromI2cBus2(uint8_t, uint16_t,
    MvDeviceAddressSize, uint16_t) {
  throw MvApiNotSupportedException(std::string("_ReadFromI2cBus2") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteToI2cBus2(uint8_t, uint16_t, MvDeviceAddressSize,
    std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("_WriteToI2cBus2") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::EraseEepromIdPageBytes(uint16_t, uint32_t) const {
  throw MvApiNotSupportedException(std::string("EraseEepromIdPageBytes") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteToEepromIdPage(uint16_t, std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("_WriteToEepromIdPage") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteToEepromIdPage(uint16_t, std::shared_ptr<ZqDataBlock>, uint8_t) const {
  throw MvApiNotSupportedException(std::string("_WriteToEepromIdPage") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_LockEepromIdPage() const {
  throw MvApiNotSupportedException(std::string("_LockEepromIdPage") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_UnlockEepromIdPage() const {
  throw MvApiNotSupportedException(std::string("_UnlockEepromIdPage") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_4::ReadRegister(uint32_t, uint32_t) const {
  throw MvApiNotSupportedException(std::string("ReadRegister") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_4::WriteRegister(uint32_t, std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("WriteRegister") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_4::_ReadRegisterUsingDataEndpoint(uint32_t,
    uint32_t) const {
  throw MvApiNotSupportedException(std::string("_ReadRegisterUsingDataEndpoint") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_4::_WriteRegisterUsingDataEndpoint(uint32_t,
    std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("_WriteRegisterUsingDataEndpoint") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_8::_WriteToI2cBus(std::shared_ptr<ZqDataBlock>,
    std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("_WriteToI2cBus") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_8::_WriteToI2cBusUsingDataEndpoint(std::shared_ptr<ZqDataBlock>,
    std::shared_ptr<ZqDataBlock>) const {
  throw MvApiNotSupportedException(std::string("_WriteToI2cBusUsingDataEndpoint") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_8::_ReadFromI2cBus(uint16_t,
    std::shared_ptr<ZqDataBlock>, uint8_t, uint32_t) const {
  throw MvApiNotSupportedException(std::string("_ReadFromI2cBus") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_8::_ReadFromI2cBusUsingDataEndpoint(uint16_t,
    std::shared_ptr<ZqDataBlock>, uint8_t, uint32_t) const {
  throw MvApiNotSupportedException(std::string("_ReadFromI2cBusUsingDataEndpoint") + " is not supported");
}
