// Creating, writing and verifying the static, dynamic and EEPROM data maps.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>

#include <string>

void ZqMorvaneProductionDeviceGen1_1_0::VerifyDynamicDataMapOnDevice(std::shared_ptr<const DynamicDataMap>) const {
  throw MvApiNotSupportedException(std::string("VerifyDynamicDataMapOnDevice") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::VerifyEepromDataMapOnDevice(std::shared_ptr<const EepromDataMap>) const {
  throw MvApiNotSupportedException(std::string("VerifyEepromDataMapOnDevice") + " is not supported");
}

std::shared_ptr<StaticDataMap> ZqMorvaneProductionDeviceGen1_1_0::_CreateDefaultStaticDataMap() const {
  throw MvApiNotSupportedException(std::string("_CreateDefaultStaticDataMap") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetStaticDataMap(std::shared_ptr<const StaticDataMap>, bool) const {
  throw MvApiNotSupportedException(std::string("_SetStaticDataMap") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_VerifyStaticDataMapOnDevice(std::shared_ptr<const StaticDataMap>) const {
  throw MvApiNotSupportedException(std::string("_VerifyStaticDataMapOnDevice") + " is not supported");
}

std::shared_ptr<DynamicDataMap> ZqMorvaneProductionDeviceGen1_1_0::_CreateDefaultDynamicDataMap() const {
  throw MvApiNotSupportedException(std::string("_CreateDefaultDynamicDataMap") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetDynamicDataMap(std::shared_ptr<const DynamicDataMap>, bool) const {
  throw MvApiNotSupportedException(std::string("_SetDynamicDataMap") + " is not supported");
}

std::shared_ptr<EepromDataMap> ZqMorvaneProductionDeviceGen1_1_0::_CreateDefaultEepromDataMap() const {
  throw MvApiNotSupportedException(std::string("_CreateDefaultEepromDataMap") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetEepromDataMap(std::shared_ptr<const EepromDataMap>) const {
  throw MvApiNotSupportedException(std::string("_SetEepromDataMap") + " is not supported");
}
