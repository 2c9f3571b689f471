// The firmware upgrade.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>

#include <string>

void ZqMorvaneProductionDeviceGen1_1_0::_UpgradeFirmware(std::shared_ptr<ZqIoUtils::ArchiveReader>, std::string,
    uint16_t, MvFlashEraseOption) const {
  throw MvApiNotSupportedException(std::string("_UpgradeFirmware") + " is not supported");
}
