/*
 * Translates binary GNSS packets into position, heading or satellite updates. DecodeToUpdate
 * parses the block, then picks a converter by packet type; the converters copy values across and
 * leave a field at its default when the packet's flag says it is absent. Errors are not caught
 * here, so an unknown fix code reaches the caller as an exception.
 */
#include <core/stream/block/GnssBlockDecoder.h>

#include <zqf/geopos/ZqGnssPacketGen1.h>

#include <stdexcept>

namespace {

// Fix 0 carries no position, 1 has latitude and longitude with the altitude set to 0.0, and 2 adds
// the real altitude. Consumers must check fixMode before trusting a 0.0 altitude.
ZqGnssMessage::PositionUpdate ConvertToPositionUpdate(const ZqGnssPacketGen1::PositionPacket& packet) {
  ZqGnssMessage::PositionUpdate update;
  switch (packet.fix) {
    case 0:
      update.fixMode = 0;
      break;
    case 1:
      update.fixMode = 1;
      update.position = ZqGeography::LatLongAltPosition{packet.latitude, packet.longitude, &ZqGeography::kWgs84, 0.0};
      break;
    case 2:
      update.fixMode = 2;
      update.position =
          ZqGeography::LatLongAltPosition{packet.latitude, packet.longitude, &ZqGeography::kWgs84, packet.altitude};
      break;
    default:
      throw std::runtime_error("ZqGnssMessage::ConvertToPositionUpdate : Unknown position mode.");
  }
  if (packet.hasTime != 0) {
    update.time = ZqTimestamp(int64_t{packet.time});
  }
  // One flag covers both horizontal errors, so they are set together or not at all; the vertical
  // error has its own flag.
  if (packet.hasHorizontalError != 0) {
    update.latitudeErrorMeters = double{packet.latitudeError};
    update.longitudeErrorMeters = double{packet.longitudeError};
  }
  if (packet.hasVerticalError != 0) {
    update.altitudeErrorMeters = double{packet.verticalError};
  }
  return update;
}

ZqGnssMessage::HeadingUpdate ConvertToHeadingUpdate(const ZqGnssPacketGen1::HeadingPacket& packet) {
  ZqGnssMessage::HeadingUpdate update;
  if (packet.valid != 0) {
    // Angles in these packets are radians, unlike the degrees in gpsd's JSON reports.
    update.heading = ZqAngle<double>::Rad(packet.heading);
  }
  if (packet.hasTime != 0) {
    update.time = ZqTimestamp(int64_t{packet.time});
  }
  return update;
}

ZqGnssMessage::SatelliteVisibilityUpdate ConvertToSatelliteVisibilityUpdate(
    const ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket& packet) {
  ZqGnssMessage::SatelliteVisibilityUpdate update;
  // Both totals come from the packet's own counters, not from the list, so visible need not equal
  // satellites.size().
  update.visible = packet.count;
  update.used = packet.usedCount;
  update.satellites.reserve(packet.satellites.size());
  for (const ZqGnssPacketGen1::SatelliteEntry& entry : packet.satellites) {
    ZqGnssMessage::Satellite satellite;
    satellite.used = entry.used != 0;
    satellite.azimuth = ZqAngle<double>::Rad(entry.azimuth);
    satellite.elevation = ZqAngle<double>::Rad(entry.elevation);
    satellite.signalDb = entry.signalStrength;
    // The stored number is a signed 16-bit one.
    satellite.prn = static_cast<int16_t>(entry.prn);
    update.satellites.push_back(satellite);
  }
  return update;
}

}  // namespace

GnssBlockDecoder::GnssBlockDecoder(BlockSourceFormat::FormatType format) : GeoPositionBlockDecoder(std::move(format)) {}

ZqGnssMessage GnssBlockDecoder::DecodeToUpdate(const ZqTimestamp& /*timestamp*/,
                                               std::shared_ptr<const ZqDataBlock> block, StreamEvent /*event*/) {
  // The packet type must be checked before a getter is chosen, since each getter belongs to one
  // type.
  const ZqGnssPacketGen1 packet(block);
  switch (packet.GetPacketType()) {
    case ZqGnssPacketGen1::Position:
      return ConvertToPositionUpdate(packet.GetPositionPacket());
    case ZqGnssPacketGen1::Heading:
      return ConvertToHeadingUpdate(packet.GetHeadingPacket());
    case ZqGnssPacketGen1::SatelliteVisibility:
      return ConvertToSatelliteVisibilityUpdate(packet.GetSatelliteVisibilityWrapperPacket());
  }
  // ZqGnssPacketGen1 holds one of the three types only.
  throw std::logic_error("GnssBlockDecoder::DecodeToUpdate : packet of no known type");
}
