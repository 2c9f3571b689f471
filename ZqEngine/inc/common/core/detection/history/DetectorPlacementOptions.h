#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqGeography.h>
#include <zqf/geometry/ZqOrientation.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

class ZqKeyValueList;

// How one part of a detector's position is obtained.
enum class GeoPositionMode : int32_t {
  NoGeoPosition = 0,
  UseGnssDevice = 1,                 // measured, offset by the correction
  UseCorrectionAsFixedPosition = 2,  // the correction's value
};

// How one orientation axis of a detector is obtained.
enum class OrientationMode : int32_t {
  UseRelative = 0,                      // absent: directions stay relative to the detector
  UseSensors = 1,                       // measured, offset by the correction
  UseCorrectionAsFixedOrientation = 2,  // the correction's value
};

struct DetectorPositioningOptions {
  GeoPositionMode geoPositionLatLongMode = GeoPositionMode::NoGeoPosition;
  GeoPositionMode geoPositionAltitudeMode = GeoPositionMode::NoGeoPosition;
  ZqGeography::LatLongAltPosition geoPositionCorrection{0.0, 0.0, &ZqGeography::kWgs84, 0.0};
};

struct DetectorOrientationOptions {
  OrientationMode panMode = OrientationMode::UseRelative;
  OrientationMode tiltMode = OrientationMode::UseRelative;
  OrientationMode rollMode = OrientationMode::UseRelative;
  ZqOrientation<double> orientationCorrection;
};

// Where a detector is; an absent part is disengaged.
struct DetectorPosition {
  std::optional<ZqGeography::LatLongPosition> latLong;
  std::optional<double> altitude;
};

// Which way a detector looks; an absent axis is disengaged.
struct DetectorOrientation {
  std::optional<ZqAngle<double>> pan;
  std::optional<ZqAngle<double>> tilt;
  std::optional<ZqAngle<double>> roll;
};

// Key-value forms of placement options and placements (angles in degrees, altitudes in metres,
// ellipsoids by name). There is no reading side.
class DetectorPlacementOptionsSerializer {
 public:
  static ZqKeyValueList SerializePosOpts(const DetectorPositioningOptions& options);
  // "Custom" for a pair without a name of its own.
  static std::string SerializeGeoPosMode(GeoPositionMode latLong, GeoPositionMode altitude);
  static ZqKeyValueList SerializeGeoposCorrection(const ZqGeography::LatLongAltPosition& correction);
  static ZqKeyValueList SerializeOriOpts(const DetectorOrientationOptions& options);
  // "Custom" for a triple without a name of its own.
  static std::string SerializeOrientationMode(OrientationMode pan, OrientationMode tilt, OrientationMode roll);
  static ZqKeyValueList SerializeOrientationCorrection(const ZqOrientation<double>& correction);
  static ZqKeyValueList SerializePosition(const DetectorPosition& position);
  static ZqKeyValueList SerializeOrientation(const DetectorOrientation& orientation);
};

// Text forms for logging, each mode by its own name; a value outside the enumeration throws
// std::runtime_error "Unknown geoposition mode <n>" / "Unknown orientation mode <n>".
std::ostream& operator<<(std::ostream& stream, const DetectorPositioningOptions& options);
std::ostream& operator<<(std::ostream& stream, const DetectorOrientationOptions& options);
