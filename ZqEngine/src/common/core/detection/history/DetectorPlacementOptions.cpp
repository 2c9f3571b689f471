/*
 * Turns placement options, corrections and placements into key-value lists and printable text. The
 * serializer folds the modes of several axes into one name for chosen combinations, while the
 * stream operators write each mode separately. A correction is written whole, whereas a position
 * or orientation leaves out the parts it lacks, so a reader must tell a missing key from a zero.
 * The functions work on their arguments alone and keep no state.
 */
#include <core/detection/history/DetectorPlacementOptions.h>

#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>

namespace {

// A null ellipsoid gives an empty name, so the type key is still written for it.
std::string EllipsoidName(const ZqGeography::Ellipsoid* ellipsoid) {
  return ellipsoid == nullptr ? std::string() : ellipsoid->name;
}

// Latitudes and longitudes pass through an angle, as every angle the system writes.
double Degrees(double degrees) { return ZqAngle<double>::Deg(degrees).Deg(); }

// A value that no case handles falls through to the throw, whose message carries its number, so a
// stray 7 can be recognised in the error text.
std::string SingleName(GeoPositionMode mode) {
  switch (mode) {
    case GeoPositionMode::NoGeoPosition:
      return "NoGeoPosition";
    case GeoPositionMode::UseGnssDevice:
      return "UseGnssDevice";
    case GeoPositionMode::UseCorrectionAsFixedPosition:
      return "UseCorrectionAsFixedPosition";
  }
  throw std::runtime_error("Unknown geoposition mode " + std::to_string(static_cast<int32_t>(mode)));
}

std::string SingleName(OrientationMode mode) {
  switch (mode) {
    case OrientationMode::UseRelative:
      return "UseRelative";
    case OrientationMode::UseSensors:
      return "UseSensors";
    case OrientationMode::UseCorrectionAsFixedOrientation:
      return "UseCorrectionAsFixedOrientation";
  }
  throw std::runtime_error("Unknown orientation mode " + std::to_string(static_cast<int32_t>(mode)));
}

}  // namespace

ZqKeyValueList DetectorPlacementOptionsSerializer::SerializePosOpts(const DetectorPositioningOptions& options) {
  return ZqKeyValueList{{"geoPositionMode",
                         ZqValue(SerializeGeoPosMode(options.geoPositionLatLongMode, options.geoPositionAltitudeMode))},
                        {"geoPositionCorrection", ZqValue(SerializeGeoposCorrection(options.geoPositionCorrection))}};
}

// Only the listed pairs have a name; any other pair, such as no latitude and longitude with a
// fixed altitude, becomes Custom. The modes cannot be rebuilt from that word. An unknown mode
// value also ends there instead of throwing as SingleName does.
std::string DetectorPlacementOptionsSerializer::SerializeGeoPosMode(GeoPositionMode latLong, GeoPositionMode altitude) {
  using Mode = GeoPositionMode;
  if (latLong == Mode::NoGeoPosition && altitude == Mode::NoGeoPosition) return "NoGeoPosition";
  if (latLong == Mode::UseGnssDevice && altitude == Mode::UseGnssDevice) return "UseGnssDevice";
  if (latLong == Mode::UseCorrectionAsFixedPosition && altitude == Mode::UseCorrectionAsFixedPosition) {
    return "UseCorrectionAsFixedPosition";
  }
  if (latLong == Mode::UseGnssDevice && altitude == Mode::UseCorrectionAsFixedPosition) {
    return "UseGnssDeviceForLatLongAndCorrectionAsFixedAltitude";
  }
  return "Custom";
}

// Writes all four keys even when they are zero, because a correction has no optional parts.
ZqKeyValueList DetectorPlacementOptionsSerializer::SerializeGeoposCorrection(
    const ZqGeography::LatLongAltPosition& correction) {
  return ZqKeyValueList{{"type", ZqValue(EllipsoidName(correction.ellipsoid))},
                        {"latDeg", ZqValue(Degrees(correction.latitude))},
                        {"longDeg", ZqValue(Degrees(correction.longitude))},
                        {"altitudeMeters", ZqValue(correction.altitude)}};
}

ZqKeyValueList DetectorPlacementOptionsSerializer::SerializeOriOpts(const DetectorOrientationOptions& options) {
  return ZqKeyValueList{
      {"orientationMode", ZqValue(SerializeOrientationMode(options.panMode, options.tiltMode, options.rollMode))},
      {"orientationCorrection", ZqValue(SerializeOrientationCorrection(options.orientationCorrection))}};
}

// Three equal modes share the name of that mode. The one mixed case with a name is fixed pan with
// sensor tilt and roll; the reverse, sensor pan with fixed tilt and roll, gives Custom.
std::string DetectorPlacementOptionsSerializer::SerializeOrientationMode(OrientationMode pan, OrientationMode tilt,
                                                                         OrientationMode roll) {
  using Mode = OrientationMode;
  if (pan == tilt && tilt == roll) {
    if (pan == Mode::UseRelative) return "UseRelative";
    if (pan == Mode::UseSensors) return "UseSensors";
    if (pan == Mode::UseCorrectionAsFixedOrientation) return "UseCorrectionAsFixedOrientation";
  }
  if (pan == Mode::UseCorrectionAsFixedOrientation && tilt == Mode::UseSensors && roll == Mode::UseSensors) {
    return "UseSensorsForTiltRollAndCorrectionAsFixedPan";
  }
  return "Custom";
}

ZqKeyValueList DetectorPlacementOptionsSerializer::SerializeOrientationCorrection(
    const ZqOrientation<double>& correction) {
  return ZqKeyValueList{{"panInDeg", ZqValue(correction.GetPan().Deg())},
                        {"tiltInDeg", ZqValue(correction.GetTilt().Deg())},
                        {"rollInDeg", ZqValue(correction.GetRoll().Deg())}};
}

// Ellipsoid, latitude and longitude appear together or not at all, and the altitude is decided by
// itself. An empty position gives an empty list.
ZqKeyValueList DetectorPlacementOptionsSerializer::SerializePosition(const DetectorPosition& position) {
  ZqKeyValueList list;
  if (position.latLong) {
    list.Add({"type", ZqValue(EllipsoidName(position.latLong->ellipsoid))});
    list.Add({"latDeg", ZqValue(Degrees(position.latLong->latitude))});
    list.Add({"longDeg", ZqValue(Degrees(position.latLong->longitude))});
  }
  if (position.altitude) list.Add({"altitudeMeters", ZqValue(*position.altitude)});
  return list;
}

// An axis is written only if it has a value, so an orientation with pan alone gives a list with
// one entry.
ZqKeyValueList DetectorPlacementOptionsSerializer::SerializeOrientation(const DetectorOrientation& orientation) {
  ZqKeyValueList list;
  if (orientation.pan) list.Add({"panInDeg", ZqValue(orientation.pan->Deg())});
  if (orientation.tilt) list.Add({"tiltInDeg", ZqValue(orientation.tilt->Deg())});
  if (orientation.roll) list.Add({"rollInDeg", ZqValue(orientation.roll->Deg())});
  return list;
}

// The list is built before anything is written, so an unknown mode throws without leaving half a
// line in the stream.
std::ostream& operator<<(std::ostream& stream, const DetectorPositioningOptions& options) {
  const ZqKeyValueList list{
      {"geoPositionLatLongMode", ZqValue(SingleName(options.geoPositionLatLongMode))},
      {"geoPositionAltitudeMode", ZqValue(SingleName(options.geoPositionAltitudeMode))},
      {"geoPositionCorrection",
       ZqValue(DetectorPlacementOptionsSerializer::SerializeGeoposCorrection(options.geoPositionCorrection))}};
  return stream << list;
}

// Names the axes separately, so two mode combinations that SerializeOrientationMode both calls
// Custom still print differently.
std::ostream& operator<<(std::ostream& stream, const DetectorOrientationOptions& options) {
  const ZqKeyValueList list{
      {"panMode", ZqValue(SingleName(options.panMode))},
      {"tiltMode", ZqValue(SingleName(options.tiltMode))},
      {"rollMode", ZqValue(SingleName(options.rollMode))},
      {"orientationCorrection",
       ZqValue(DetectorPlacementOptionsSerializer::SerializeOrientationCorrection(options.orientationCorrection))}};
  return stream << list;
}
