// Encoding task configurations and part configurations, and the task operation and part names.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDevice.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>
#include <zqf/value/ZqKeyValueList.h>

#include <string>

bool ZqMorvaneProductionDevice::IsValidTaskOperation(uint16_t) {
  throw MvApiNotSupportedException(std::string("IsValidTaskOperation") + " is not supported");
}

std::string ZqMorvaneProductionDevice::GetNameForTaskPartId(uint16_t) {
  throw MvApiNotSupportedException(std::string("GetNameForTaskPartId") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetCameraTaskDataFromHeaderFile(
    std::shared_ptr<ZqInputStream>) {
  throw MvApiNotSupportedException(std::string("GetCameraTaskDataFromHeaderFile") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::EncodeTaskConfigFromKvl(ZqKeyValueList) {
  throw MvApiNotSupportedException(std::string("EncodeTaskConfigFromKvl") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::EncodePartConfigFromKvl(ZqKeyValueList) {
  throw MvApiNotSupportedException(std::string("EncodePartConfigFromKvl") + " is not supported");
}
