// Encoding register maps and node maps.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDevice.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>
#include <zqf/value/ZqKeyValueList.h>

#include <string>

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::EncodeRegisterMapFromKvl(ZqKeyValueList) {
  throw MvApiNotSupportedException(std::string("EncodeRegisterMapFromKvl") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::EncodeNodeMapFromKvl(ZqKeyValueList) {
  throw MvApiNotSupportedException(std::string("EncodeNodeMapFromKvl") + " is not supported");
}
