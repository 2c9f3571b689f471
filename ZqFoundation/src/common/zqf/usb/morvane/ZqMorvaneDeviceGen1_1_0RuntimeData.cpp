#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_0.h>

#include "ZqMorvaneDeviceGen1_1_0_Impl.h"

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/morvane/protocol/ZqMorvaneDataMaps.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>

int64_t ZqMorvaneDeviceGen1_1_0::GetTime(MvTime) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::SetTime(MvTime, std::shared_ptr<const ZqDataBlock>) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::_WriteRuntimeData(uint16_t, std::shared_ptr<const ZqDataBlock>) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::_WriteRuntimeData(uint16_t, uint32_t, std::shared_ptr<const ZqDataBlock>) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::_WriteRuntimeData(uint16_t, uint32_t, const uint8_t*, uint32_t) {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadRuntimeData(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadRuntimeData(uint16_t, uint32_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

int32_t ZqMorvaneDeviceGen1_1_0::_ReadRuntimeData(uint16_t, uint32_t, uint8_t*, uint16_t) {
  throw std::logic_error("unimplemented");
}

