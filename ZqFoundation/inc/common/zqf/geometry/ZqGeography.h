#pragma once

#include <zqf/geometry/ZqAzimuthElevation.h>
#include <zqf/geometry/ZqPoint3.h>

#include <cstdint>
#include <string>

// Geodetic positions on a reference ellipsoid, Universal Transverse Mercator coordinates (the
// series of Snyder, Map Projections: A Working Manual), earth-centred earth-fixed coordinates
// and moving a position by a distance in a direction. Lengths are metres, angles in the
// records degrees; degrees convert to radians with pi taken as 3.14159265.
namespace ZqGeography {

struct Ellipsoid {
  std::string name;
  double equatorialRadius;
  double eccentricitySquared;
};

struct LatLongPosition {
  double latitude;
  double longitude;
  // Not owned; one of the constants below or an ellipsoid that outlives the position.
  const Ellipsoid* ellipsoid;
};

struct LatLongAltPosition {
  double latitude;
  double longitude;
  const Ellipsoid* ellipsoid;
  double altitude;
};

struct UtmZone {
  // The latitude band; 'Z' (or a number outside 1 to 60) requests no zone.
  char letter;
  int32_t number;
};

struct UtmPosition {
  UtmZone zone;
  double northing;
  double easting;
};

extern const Ellipsoid kAiry;
extern const Ellipsoid kAustralianNational;
extern const Ellipsoid kBessel1841;
extern const Ellipsoid kBessel1841Nambia;
extern const Ellipsoid kClarke1866;
extern const Ellipsoid kClarke1880;
extern const Ellipsoid kEverest;
extern const Ellipsoid kFischer1960Mercury;
extern const Ellipsoid kFischer1968;
extern const Ellipsoid kGrs1967;
extern const Ellipsoid kGrs1980;
extern const Ellipsoid kHelmert1906;
extern const Ellipsoid kHough;
extern const Ellipsoid kInternational;
extern const Ellipsoid kKrassovsky;
extern const Ellipsoid kModifiedAiry;
extern const Ellipsoid kModifiedEverest;
extern const Ellipsoid kModifiedFischer1960;
extern const Ellipsoid kSouthAmerican1969;
extern const Ellipsoid kWgs60;
extern const Ellipsoid kWgs66;
extern const Ellipsoid kWgs72;
extern const Ellipsoid kWgs84;

// The position in the requested zone, or in its natural zone when none is requested. Throws
// std::invalid_argument when the requested zone is neither the natural zone nor next to it,
// and when the natural zone is needed for a latitude above 84 or below -80 degrees.
UtmPosition LatLongToUtm(LatLongPosition position, UtmZone zone);
// The position on the given ellipsoid (the result points at it); zone letters up to 'M' are
// southern.
LatLongPosition UtmToLatLong(UtmPosition position, const Ellipsoid& ellipsoid);
// Earth-centred earth-fixed x, y, z.
ZqPoint3<double> LatLongAltToEcef(LatLongAltPosition position);
// Moved by distanceMetres: horizontally by the full distance towards the azimuth (from north
// towards east, within the position's natural UTM zone), and up by distance x sin(elevation).
LatLongAltPosition OffsetPosition(const LatLongAltPosition& position, const ZqAzimuthElevation<double>& direction,
                                  double distanceMetres);

}  // namespace ZqGeography
