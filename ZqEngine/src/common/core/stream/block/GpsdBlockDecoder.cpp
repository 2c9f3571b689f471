/*
 * Parses gpsd JSON reports into position or satellite updates. DecodeGpsd reads the block and
 * branches on the message class: SKY gives satellites, TPV gives a position, and other classes
 * give OtherTag. DecodeToUpdate wraps this so that a malformed report is logged and also becomes
 * OtherTag, which keeps one bad message from stopping the stream.
 */
#include <core/stream/block/GpsdBlockDecoder.h>

#include <zqf/geopos/ZqGpsdUtils.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace {

ZqGnssMessage::SatelliteVisibilityUpdate ParseAsSatelliteVisibilityUpdate(const ZqKeyValueList& report) {
  ZqGnssMessage::SatelliteVisibilityUpdate update;
  if (report.HasKey("satellites")) {
    for (const ZqValue& element : report.Get("satellites").GetValueList()) {
      const ZqKeyValueList& entry = element.GetKeyValueList();
      // Entries without azimuth, elevation or signal strength are skipped and not counted: of 12
      // listed satellites with 3 lacking "ss", visible becomes 9.
      if (!entry.HasKey("az") || !entry.HasKey("el") || !entry.HasKey("ss")) {
        continue;
      }
      ZqGnssMessage::Satellite satellite;
      satellite.azimuth = ZqAngle<double>::Deg(entry.Get("az").GetDouble());
      satellite.elevation = ZqAngle<double>::Deg(entry.Get("el").GetDouble());
      satellite.signalDb = entry.Get("ss").GetDouble();
      satellite.used = entry.Get("used").GetBoolean();
      satellite.prn = static_cast<int32_t>(entry.Get("PRN").GetInt());
      // The used total is counted from the kept entries, so it cannot include a skipped satellite.
      update.used += satellite.used ? 1 : 0;
      update.satellites.push_back(satellite);
    }
  }
  update.visible = update.satellites.size();
  return update;
}

// Maps gpsd's modes to fixMode, one lower from mode 1 up: 0 and 1 become 0 (no fix), 2 becomes 1
// (latitude and longitude), 3 becomes 2 (with altitude). The report must hold the coordinates its
// mode calls for; mode 3 without "alt" is not lowered to a 2D fix but reaches the throw.
ZqGnssMessage::PositionUpdate ParseAsPositionUpdate(const ZqKeyValueList& report) {
  const long long mode = report.Get("mode").GetInt();
  ZqGnssMessage::PositionUpdate update;
  const bool hasLatLon = report.HasKey("lat") && report.HasKey("lon");
  if (mode == 0 || mode == 1) {
    update.fixMode = 0;
  } else if (mode == 3 && hasLatLon && report.HasKey("alt")) {
    update.fixMode = 2;
    update.position = ZqGeography::LatLongAltPosition{report.Get("lat").GetDouble(), report.Get("lon").GetDouble(),
                                                      &ZqGeography::kWgs84, report.Get("alt").GetDouble()};
  } else if (mode == 2 && hasLatLon) {
    update.fixMode = 1;
    update.position = ZqGeography::LatLongAltPosition{report.Get("lat").GetDouble(), report.Get("lon").GetDouble(),
                                                      &ZqGeography::kWgs84, 0.0};
  } else {
    throw std::runtime_error("ParseAsPositionUpdate :: Mode not supported: " + std::to_string(mode));
  }
  update.time = ZqGpsdUtils::ParseDeviceTime(report);
  // In gpsd reports epx is the longitude error and epy the latitude error, so x and y must not be
  // swapped here.
  if (mode >= 2 && report.HasKey("epx")) {
    update.longitudeErrorMeters = report.Get("epx").GetDouble();
  }
  if (mode >= 2 && report.HasKey("epy")) {
    update.latitudeErrorMeters = report.Get("epy").GetDouble();
  }
  // A vertical error has meaning only beside a real altitude, so it is ignored for a 2D fix.
  if (update.fixMode == 2 && report.HasKey("epv")) {
    update.altitudeErrorMeters = report.Get("epv").GetDouble();
  }
  return update;
}

ZqGnssMessage DecodeGpsd(const std::shared_ptr<const ZqDataBlock>& block) {
  if (!block) {
    throw std::invalid_argument("GpsdBlockDecoder::DecodeToUpdate : no data block");
  }
  const ZqKeyValueList report = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(block), -1)->Get<ZqKeyValueList>();
  switch (ZqGpsdUtils::ParseMessageClass(report)) {
    case GpsdMessageClass::SKY:
      return ParseAsSatelliteVisibilityUpdate(report);
    case GpsdMessageClass::TPV:
      return ParseAsPositionUpdate(report);
    // Other reports are a normal part of a gpsd stream, so they yield OtherTag without a warning.
    default:
      return ZqGnssMessage::OtherTag{};
  }
}

}  // namespace

GpsdBlockDecoder::GpsdBlockDecoder(BlockSourceFormat::FormatType format) : GeoPositionBlockDecoder(std::move(format)) {}

ZqGnssMessage GpsdBlockDecoder::DecodeToUpdate(const ZqTimestamp& /*timestamp*/,
                                               std::shared_ptr<const ZqDataBlock> block, StreamEvent /*event*/) {
  try {
    return DecodeGpsd(block);
  } catch (const std::exception& e) {
    // The text is built with an explicit length because a data block need not end in a zero byte.
    // A null block, rejected in DecodeGpsd, arrives here too and is logged with empty text.
    const std::string text =
        block ? std::string(static_cast<const char*>(block->Data()), static_cast<std::size_t>(block->Size()))
              : std::string();
    ZqPrintWarning("GpsdBlockDecoder Exception caught when parsing message: %s\nMessage:%s", e.what(), text.c_str());
    return ZqGnssMessage::OtherTag{};
  }
}
