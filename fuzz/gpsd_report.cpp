// Feeds arbitrary bytes as one gpsd report (JSON) to the gpsd readers: its class, device and
// time, then the packet that its class makes (position and antenna heading from TPV, satellites
// from SKY), as the GNSS input does with each line gpsd sends.
#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/geopos/ZqGpsdUtils.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZqKeyValueList report;
  try {
    const std::shared_ptr<ZqValue> value =
        ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(ZqHeapDataBlock::CreateByCopyingData(data, size)), 0);
    if (value->GetValueType() != ZqValue::ZqValueType::KeyValueList) return 0;
    report = value->GetKeyValueList();
  } catch (const std::exception&) {
    return 0;
  }

  try {
    ZqGpsdUtils::ParseDevicePath(report);
  } catch (const std::exception&) {
  }
  try {
    ZqGpsdUtils::ParseDeviceTime(report);
  } catch (const std::exception&) {
  }
  GpsdMessageClass type;
  try {
    type = ZqGpsdUtils::ParseMessageClass(report);
  } catch (const std::exception&) {
    return 0;
  }
  try {
    if (type == GpsdMessageClass::TPV) {
      ZqGpsdUtils::ParseAsPositionPacket(report);
    } else if (type == GpsdMessageClass::SKY) {
      ZqGpsdUtils::ParseAsSatelliteVisibilityWrapperPacket(report).GetBytes();
    }
  } catch (const std::exception&) {
  }
  if (type == GpsdMessageClass::TPV) {
    try {
      const ZqMatrix3x3<double> quarterTurn(0, -1, 0, 1, 0, 0, 0, 0, 1);
      ZqGpsdUtils::ParseAsHeadingPacket(report, quarterTurn, {1.5, 0.1});
    } catch (const std::exception&) {
    }
  }
  return 0;
}
