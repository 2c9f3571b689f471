/*
 * Turns satellite positioning updates into readable text and sorts satellites into systems by
 * their PRN number. A message holds one kind of update in a variant; each getter checks the update
 * type before it copies that kind out. The text conversions leave out optional values that are
 * absent, and the satellite list gets its system names by way of the PRN ranges.
 */
#include <core/stream/block/ZqGnssMessage.h>

#include <cstdio>
#include <stdexcept>

namespace {

// Rounds to the given number of decimals and pads with zeros, so 47.6 with 2 decimals gives
// "47.60". Text beyond 63 characters is cut off, not written past the buffer.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

std::string TimeText(const ZqTimestamp& time) { return time.GetFormattedString(3, false, false); }

bool IsOneOf(int32_t prn, std::initializer_list<int32_t> numbers) {
  for (int32_t number : numbers) {
    if (prn == number) {
      return true;
    }
  }
  return false;
}

}  // namespace

ZqGnssMessage::PositionUpdate::operator std::string() const {
  std::string text;
  // Both modes 1 and 2 show latitude and longitude, but altitude appears below for mode 2 only.
  // Without a position either mode reads as no fix, while the time and the error estimates are
  // still appended.
  if ((fixMode == 1 || fixMode == 2) && position) {
    text = Fixed(position->latitude, 6) + ", " + Fixed(position->longitude, 6);
  } else {
    text = "No position fix";
  }
  if (fixMode == 2 && position) {
    text += ", altitude: " + Fixed(position->altitude, 1) + "m";
  }
  if (time) {
    text += ", time: " + TimeText(*time);
  }
  if (latitudeErrorMeters) {
    text += ", latitudeErr: " + Fixed(*latitudeErrorMeters, 2);
  }
  if (longitudeErrorMeters) {
    text += ", longitudeErr: " + Fixed(*longitudeErrorMeters, 2);
  }
  if (altitudeErrorMeters) {
    text += ", altitudeErr: " + Fixed(*altitudeErrorMeters, 2);
  }
  return text;
}

ZqGnssMessage::HeadingUpdate::operator std::string() const {
  std::string text = heading ? "Heading vs North: " + Fixed(heading->Deg(), 1) : std::string("No heading fix");
  if (time) {
    text += ", time: " + TimeText(*time);
  }
  return text;
}

ZqGnssMessage::SatelliteVisibilityUpdate::operator std::string() const {
  std::string text = "Using " + std::to_string(used) + " of " + std::to_string(visible) + " visible satellites.";
  // With no satellite details the text ends after the counts, without an empty "Satellites:"
  // heading.
  if (satellites.empty()) {
    return text;
  }
  text += "\nSatellites:\n";
  for (const Satellite& satellite : satellites) {
    text += "\t";
    text += satellite.used ? "[X]\t" : "[ ]\t";
    text += std::to_string(satellite.prn) + "\t" + satellite.SatelliteTypeStr() + " satellite";
    text += " at az: " + Fixed(satellite.azimuth.Deg(), 1);
    text += ",\tev: " + Fixed(satellite.elevation.Deg(), 1);
    text += "\t signal: " + Fixed(satellite.signalDb, 1) + "dB\n";
  }
  return text;
}

// The ranges do not overlap, so their order does not matter. Numbers that none of them covers,
// such as 0, 250 or 331, come out as Unknown.
ZqGnssMessage::SatelliteType ZqGnssMessage::Satellite::GetSatelliteType() const {
  if (prn >= 1 && prn <= 32) {
    return Gps;
  }
  if (prn >= 33 && prn <= 64) {
    return GenericGnss;
  }
  if (prn >= 65 && prn <= 96) {
    return Glonass;
  }
  if (prn >= 97 && prn <= 192) {
    // Within 97 to 192 the single numbers are tried before the generic answer: 133 gives Waas,
    // while 130 is in none of the lists and gives GenericSbas.
    if (IsOneOf(prn, {122, 133, 134, 135, 138})) {
      return Waas;
    }
    if (IsOneOf(prn, {129, 137})) {
      return Msas;
    }
    if (IsOneOf(prn, {120, 124, 126, 131})) {
      return Egnos;
    }
    if (IsOneOf(prn, {125, 140, 141})) {
      return Sdcm;
    }
    if (IsOneOf(prn, {127, 128})) {
      return Gagan;
    }
    return GenericSbas;
  }
  if (prn >= 193 && prn <= 200) {
    return Qzss;
  }
  if (prn >= 201 && prn <= 235) {
    return BeiDou;
  }
  if (prn >= 301 && prn <= 330) {
    return Galileo;
  }
  return Unknown;
}

std::string ZqGnssMessage::Satellite::SatelliteTypeStr() const { return SatelliteTypeText(GetSatelliteType()); }

std::string ZqGnssMessage::SatelliteTypeText(SatelliteType type) {
  switch (type) {
    case GenericGnss:
      return "Generic GNSS";
    case Gps:
      return "GPS";
    case Glonass:
      return "GLONASS";
    case Galileo:
      return "Galileo";
    case BeiDou:
      return "BeiDou";
    case Qzss:
      return "QZSS";
    case GenericSbas:
      return "Generic SBAS";
    case Waas:
      return "WAAS";
    case Msas:
      return "MSAS";
    case Egnos:
      return "EGNOS";
    case Sdcm:
      return "SDCM";
    case Gagan:
      return "GAGAN";
    case Unknown:
      return "Unknown";
  }
  // Reached only by a value that is none of the cases above, such as an integer cast to the enum;
  // Unknown has its own text.
  return "Generic GNSS";
}

ZqGnssMessage::PositionUpdate ZqGnssMessage::GetPositionUpdate() const {
  // A caller that asks for the wrong kind gets this named error before std::get is tried.
  if (GetUpdateType() != Position) {
    throw std::runtime_error("GetPositionUpdate type assert failed");
  }
  return std::get<PositionUpdate>(mUpdate);
}

ZqGnssMessage::HeadingUpdate ZqGnssMessage::GetHeadingUpdate() const {
  if (GetUpdateType() != Heading) {
    throw std::runtime_error("GetHeadingUpdate type assert failed");
  }
  return std::get<HeadingUpdate>(mUpdate);
}

ZqGnssMessage::SatelliteVisibilityUpdate ZqGnssMessage::GetSatelliteVisibilityUpdate() const {
  if (GetUpdateType() != SatelliteVisibility) {
    throw std::runtime_error("GetSatelliteVisibilityUpdate type assert failed");
  }
  return std::get<SatelliteVisibilityUpdate>(mUpdate);
}
