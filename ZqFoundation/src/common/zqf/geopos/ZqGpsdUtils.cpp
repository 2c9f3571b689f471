/*
 * Turns gpsd reports, already parsed from JSON, into GNSS packets: TPV becomes a position or a
 * heading, SKY a satellite list. Each packet parser first checks the message class and throws on a
 * different one. An absent or unreadable time just leaves the packet without one, whereas an
 * unsupported mode throws. Optional fields are tested with HasKey or given a default before they
 * are read.
 */
#include <zqf/geopos/ZqGpsdUtils.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <map>
#include <stdexcept>

namespace {

// Built on the first call, which the language makes thread-safe, and shared afterwards.
const std::map<std::string, GpsdMessageClass>& ClassTable() {
  static const std::map<std::string, GpsdMessageClass> table = {
      {"SKY", GpsdMessageClass::SKY},         {"TPV", GpsdMessageClass::TPV},
      {"VERSION", GpsdMessageClass::VERSION}, {"WATCH", GpsdMessageClass::WATCH},
      {"DEVICES", GpsdMessageClass::DEVICES}, {"DEVICE", GpsdMessageClass::DEVICE},
      {"RTCM3", GpsdMessageClass::RTCM3},     {"GST", GpsdMessageClass::GST}};
  return table;
}

// gpsd's 0 (unknown) and 1 (no fix) both become 0, 2 (2D) becomes 1 and 3 (3D) becomes 2.
// ParseAsPositionPacket relies on these results: above 0 means latitude and longitude, exactly 2
// means altitude as well.
uint8_t ParseMode(const ZqKeyValueList& report) {
  const long long mode = report.Get("mode").GetInt();
  switch (mode) {
    case 0:
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return 2;
    default:
      throw std::runtime_error("ParseMode :: Mode not supported: " + std::to_string(mode));
  }
}

constexpr std::size_t kMaxSatellites = 255;

double Radians(double degrees) { return ZqAngle<double>::Deg(degrees).Rad(); }

}  // namespace

// A class name missing from the table makes at() throw std::out_of_range.
GpsdMessageClass ZqGpsdUtils::ParseMessageClass(const ZqKeyValueList& report) {
  return ClassTable().at(report.Get("class").GetString());
}

std::string ZqGpsdUtils::ParseDevicePath(const ZqKeyValueList& report) { return report.Get("device").GetString(); }

// Gives nothing both for a missing time and for one that cannot be parsed; only the second is
// logged.
std::optional<ZqTimestamp> ZqGpsdUtils::ParseDeviceTime(const ZqKeyValueList& report) {
  if (!report.HasKey("time")) {
    return std::nullopt;
  }
  const std::string& text = report.Get("time").GetString();
  try {
    return ZqTimestamp::FromIso8601String(text);
  } catch (const std::exception& e) {
    ZqPrintWarning("ParseDeviceTime :: Failed to parse time string '%s': %s", text.c_str(), e.what());
    return std::nullopt;
  }
}

ZqGnssPacketGen1::PositionPacket ZqGpsdUtils::ParseAsPositionPacket(const ZqKeyValueList& report) {
  if (ParseMessageClass(report) != GpsdMessageClass::TPV) {
    throw std::runtime_error("ParseAsPositionPacket :: Message class is not TPV.");
  }
  ZqGnssPacketGen1::PositionPacket packet;
  packet.fix = ParseMode(report);
  if (const auto time = ParseDeviceTime(report)) {
    packet.hasTime = 1;
    packet.time = time->GetNanoSeconds();
  }
  // Coordinates are read only where the fix promises them, so a report without a fix needs no lat
  // or lon, and a 2D report needs no altMSL.
  if (packet.fix > 0) {
    packet.latitude = report.Get("lat").GetDouble();
    packet.longitude = report.Get("lon").GetDouble();
  }
  if (packet.fix == 2) {
    packet.altitude = report.Get("altMSL").GetDouble();
  }
  // epx is the east-west error and so belongs to longitude, epy to latitude. The flag needs both
  // keys and a fix, but the values are copied regardless: with epy 1.5 and no epx, latitudeError
  // is 1.5 while the flag is 0. Readers must go by the flag.
  packet.hasHorizontalError = report.HasKey("epx") && report.HasKey("epy") && packet.fix > 0 ? 1 : 0;
  packet.latitudeError = report.GetDefault("epy", ZqValue(0.0)).GetDouble();
  packet.longitudeError = report.GetDefault("epx", ZqValue(0.0)).GetDouble();
  packet.hasVerticalError = report.HasKey("epv") && packet.fix == 2 ? 1 : 0;
  packet.verticalError = report.GetDefault("epv", ZqValue(0.0)).GetDouble();
  return packet;
}

ZqGnssPacketGen1::HeadingPacket ZqGpsdUtils::ParseAsHeadingPacket(const ZqKeyValueList& report,
                                                                  const ZqMatrix3x3<double>& rotation,
                                                                  const GnssRtkAntennaDistanceValidator& validator) {
  if (ParseMessageClass(report) != GpsdMessageClass::TPV) {
    throw std::runtime_error("ParseAsHeadingPacket :: Message class is not TPV.");
  }
  ZqGnssPacketGen1::HeadingPacket packet;
  if (const auto time = ParseDeviceTime(report)) {
    packet.hasTime = 1;
    packet.time = time->GetNanoSeconds();
  }
  if (report.HasKey("relN") && report.HasKey("relE") && report.HasKey("relD")) {
    const ZqPoint3<double> relative(report.Get("relN").GetDouble(), report.Get("relE").GetDouble(),
                                    report.Get("relD").GetDouble());
    const double distance = relative.Abs();
    // The measured antenna distance serves as a plausibility check. With 0.54 expected and 0.1
    // allowed, a length of 0.60 is valid and 0.70 is not. The heading is filled in either way, so
    // valid has to be read with it.
    packet.valid = std::fabs(validator.expectedDistance - distance) <= validator.allowedDeviation ? 1 : 0;
    const ZqPoint3<double> turned = rotation * relative;
    // Radians from -pi to pi. With an identity rotation, due north (1, 0) gives 0 and due east (0,
    // 1) gives pi/2.
    packet.heading = std::atan2(turned.y, turned.x);
  }
  return packet;
}

ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket ZqGpsdUtils::ParseAsSatelliteVisibilityWrapperPacket(
    const ZqKeyValueList& report) {
  if (ParseMessageClass(report) != GpsdMessageClass::SKY) {
    throw std::runtime_error("ParseAsSatelliteVisibilityPacketWrapper :: Message class is not SKY.");
  }
  ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket packet;
  if (report.HasKey("satellites")) {
    for (const ZqValue& element : report.Get("satellites").GetValueList()) {
      // The packet counts its entries in one byte.
      if (packet.satellites.size() == kMaxSatellites) break;
      const ZqKeyValueList& satellite = element.GetKeyValueList();
      // Entries lacking a direction or signal strength are left out and use up no room, so the
      // count can be lower than the length of gpsd's list. usedCount covers kept entries only.
      if (!satellite.HasKey("az") || !satellite.HasKey("el") || !satellite.HasKey("ss")) {
        continue;
      }
      ZqGnssPacketGen1::SatelliteVisibilityPacket entry;
      entry.used = satellite.Get("used").GetBoolean() ? 1 : 0;
      entry.azimuth = Radians(satellite.Get("az").GetDouble());
      entry.elevation = Radians(satellite.Get("el").GetDouble());
      entry.signalStrength = satellite.Get("ss").GetDouble();
      entry.prn = static_cast<uint16_t>(satellite.Get("PRN").GetInt());
      // Cannot wrap: at most 255 entries are kept and each adds 0 or 1.
      packet.usedCount = static_cast<uint8_t>(packet.usedCount + entry.used);
      packet.satellites.push_back(entry);
    }
  }
  // Taken from the vector at the end, which keeps the count equal to the number of records that
  // GetBytes writes.
  packet.count = static_cast<uint8_t>(packet.satellites.size());
  return packet;
}
