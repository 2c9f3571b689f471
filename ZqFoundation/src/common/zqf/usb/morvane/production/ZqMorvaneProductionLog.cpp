// The production log in the EEPROM.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>

#include <string>

void ZqMorvaneProductionDeviceGen1_1_0::AddProductionLogEntry(ZqTimestamp, std::string) const {
  throw MvApiNotSupportedException(std::string("AddProductionLogEntry") + " is not supported");
}

std::map<ZqTimestamp, std::string> ZqMorvaneProductionDeviceGen1_1_0::GetProductionLog() const {
  throw MvApiNotSupportedException(std::string("GetProductionLog") + " is not supported");
}
