// The static configuration writing.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>

#include <string>

void ZqMorvaneProductionDeviceGen1_1_0::_WriteStaticConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader>,
    std::string, std::string, bool, bool, std::string, std::string, std::string, uint16_t) const {
  throw MvApiNotSupportedException(std::string("_WriteStaticConfiguration") + " is not supported");
}
