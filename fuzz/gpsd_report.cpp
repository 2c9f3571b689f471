// Feeds arbitrary bytes as one gpsd report (JSON) to the gpsd readers: its class, device and
// time, then the packet that its class makes (position and antenna heading from TPV, satellites
// from SKY), as the GNSS input does with each line gpsd sends. Then the receiver drivers of the
// gpsd client take it: they never throw, the MTK3301 driver makes at most one packet, the u-blox
// driver none, one satellite packet or a position followed by a heading, and every packet reads
// back from its block.
#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/geopos/ZqGnssPacketGen1.h>
#include <zqf/geopos/ZqGpsdUtils.h>
#include <zqf/gpsd/ZqGpsdDriver.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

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

  ZqGpsdMTK3301Driver mtk;
  ZqGpsdUbloxF9PDriver ublox;
  const std::vector<ZqGnssPacketGen1> mtkPackets = mtk.ParseGpsdJsonMessage(report);
  const std::vector<ZqGnssPacketGen1> ubloxPackets = ublox.ParseGpsdJsonMessage(report);
  if (mtkPackets.size() > 1) __builtin_trap();
  if (ubloxPackets.size() == 2 && (ubloxPackets[0].GetPacketType() != ZqGnssPacketGen1::Position ||
                                   ubloxPackets[1].GetPacketType() != ZqGnssPacketGen1::Heading)) {
    __builtin_trap();
  }
  if (ubloxPackets.size() == 1 && ubloxPackets[0].GetPacketType() != ZqGnssPacketGen1::SatelliteVisibility) {
    __builtin_trap();
  }
  if (ubloxPackets.size() > 2) __builtin_trap();
  for (const auto* packets : {&mtkPackets, &ubloxPackets}) {
    for (const ZqGnssPacketGen1& packet : *packets) {
      if (ZqGnssPacketGen1(packet.ConvertToDataBlock()).GetPacketType() != packet.GetPacketType()) __builtin_trap();
    }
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
