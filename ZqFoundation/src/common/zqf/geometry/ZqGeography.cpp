/*
 * Converts positions between latitude/longitude, UTM grid coordinates and earth-centred Cartesian
 * coordinates on a chosen reference ellipsoid. The two UTM directions are series expansions around
 * the central meridian of a zone, and they must agree on the scale factor, the false offsets and
 * the zone numbering. OffsetPosition chains them: it goes to the grid, moves there in metres and
 * comes back. Angles enter and leave in degrees and are radians only inside the formulas.
 */
#include <zqf/geometry/ZqGeography.h>

#include <cmath>
#include <stdexcept>

namespace ZqGeography {

// Each entry holds a name, the equatorial radius in metres and the squared eccentricity. Positions
// refer to an ellipsoid by pointer, which these namespace-scope constants can back for the whole
// run.
const Ellipsoid kAiry{"Airy", 6377563, 0.00667054};
const Ellipsoid kAustralianNational{"Australian National", 6378160, 0.006694542};
const Ellipsoid kBessel1841{"Bessel 1841", 6377397, 0.006674372};
const Ellipsoid kBessel1841Nambia{"Bessel 1841 (Nambia) ", 6377484, 0.006674372};
const Ellipsoid kClarke1866{"Clarke 1866", 6378206, 0.006768658};
const Ellipsoid kClarke1880{"Clarke 1880", 6378249, 0.006803511};
const Ellipsoid kEverest{"Everest", 6377276, 0.006637847};
const Ellipsoid kFischer1960Mercury{"Fischer 1960 (Mercury) ", 6378166, 0.006693422};
const Ellipsoid kFischer1968{"Fischer 1968", 6378150, 0.006693422};
const Ellipsoid kGrs1967{"GRS 1967", 6378160, 0.006694605};
const Ellipsoid kGrs1980{"GRS 1980", 6378137, 0.00669438};
const Ellipsoid kHelmert1906{"Helmert 1906", 6378200, 0.006693422};
const Ellipsoid kHough{"Hough", 6378270, 0.00672267};
const Ellipsoid kInternational{"International", 6378388, 0.00672267};
const Ellipsoid kKrassovsky{"Krassovsky", 6378245, 0.006693422};
const Ellipsoid kModifiedAiry{"Modified Airy", 6377340, 0.00667054};
const Ellipsoid kModifiedEverest{"Modified Everest", 6377304, 0.006637847};
const Ellipsoid kModifiedFischer1960{"Modified Fischer 1960", 6378155, 0.006693422};
const Ellipsoid kSouthAmerican1969{"South American 1969", 6378160, 0.006694542};
const Ellipsoid kWgs60{"WGS 60", 6378165, 0.006693422};
const Ellipsoid kWgs66{"WGS 66", 6378145, 0.006694542};
const Ellipsoid kWgs72{"WGS-72", 6378135, 0.006694318};
const Ellipsoid kWgs84{"WGS-84", 6378137, 0.00669438};

namespace {

// Degrees and radians convert with pi taken as 3.14159265, not full precision: the results
// are defined so, and full precision would move them by up to about 2 cm.
constexpr double kPi = 3.14159265;
constexpr double kDegreesToRadians = kPi / 180;
constexpr double kRadiansToDegrees = 180 / kPi;
// The scale on the central meridian is slightly below 1, which spreads the distortion over the
// zone. The false easting keeps eastings positive west of that meridian, and the false northing
// does the same for northings south of the equator.
constexpr double kScaleFactor = 0.9996;
constexpr double kFalseEasting = 500000;
constexpr double kFalseNorthing = 10000000;

// The longitude brought into [-180, 180) for longitudes from -180 upwards.
double NormalizedLongitude(double longitude) {
  // For example 190 gives 370 - 360 - 180 = -170, and 180 itself wraps to -180.
  return (longitude + 180) - 360 * std::trunc((longitude + 180) / 360) - 180;
}

// Zones are 6 degrees wide and count from 1 at -180: longitude 10 gives trunc(190 / 6) + 1 = 32.
// The longitude must already be normalized, or the number can leave 1 to 60.
int NaturalZoneNumber(double latitude, double normalizedLongitude) {
  const double l = normalizedLongitude;
  int number = int(std::trunc((l + 180) / 6)) + 1;
  // Off south-west Norway zone 32 is widened westwards to start at 3 degrees, so 60 N 4 E yields
  // 32 where the plain formula says 31.
  if (latitude >= 56 && latitude < 64 && l >= 3 && l < 12) {
    number = 32;
  }
  // Around Svalbard zones 32, 34 and 36 are not used and their neighbours are widened: 75 N 10 E
  // yields 33 instead of 32.
  if (latitude >= 72 && latitude < 84) {
    if (l >= 0 && l < 9) {
      number = 31;
    } else if (l >= 9 && l < 21) {
      number = 33;
    } else if (l >= 21 && l < 33) {
      number = 35;
    } else if (l >= 33 && l < 42) {
      number = 37;
    }
  }
  return number;
}

char LatitudeBand(double latitude) {
  if (latitude > 84 || latitude < -80) {
    throw std::invalid_argument("ERROR: latitude is outside the UTM limits of 84N to 80S");
  }
  // X is the one band of 12 degrees, from 72 to 84 inclusive. Taking it out first also keeps the
  // index below at 18 or less, the position of W.
  if (latitude >= 72) {
    return 'X';
  }
  // Bands of 8 degrees from C (-80) up to W (64 to 72); I and O are not used.
  static const char kBands[] = "CDEFGHJKLMNPQRSTUVW";
  // Latitude 48 gives floor(128 / 8) = 16, the letter U. The equator gives 10, the letter N, so
  // letters up to M mean south.
  return kBands[int(std::floor((latitude + 80) / 8))];
}

// The powers of the eccentricity the series use.
struct Eccentricity {
  explicit Eccentricity(const Ellipsoid& ellipsoid)
      : e2(ellipsoid.eccentricitySquared), e4(e2 * e2), e6(e4 * e2), secondSquared(e2 / (1 - e2)) {}
  // The order of these members matters twice: e4 and e6 are initialized from the ones before them,
  // and the structured bindings in the conversions take them by position.
  double e2;
  double e4;
  double e6;
  // e'^2 = e^2 / (1 - e^2).
  double secondSquared;
};

// x, x^2, ..., x^6 at indices 1 to 6.
struct Powers {
  explicit Powers(double x) {
    p[0] = 1;
    for (int i = 1; i <= 6; ++i) p[i] = p[i - 1] * x;
  }
  double p[7];
};

}  // namespace

// The letter 'Z' or a number outside 1 to 60 asks for the natural zone of the position. A valid
// number forces that zone, which lets nearby points share one grid across a zone border, but it
// may differ from the natural number by at most 1. The letter of a forced zone is passed on as
// given.
UtmPosition LatLongToUtm(LatLongPosition position, UtmZone zone) {
  const double latitude = position.latitude;
  const double longitude = NormalizedLongitude(position.longitude);
  const int naturalNumber = NaturalZoneNumber(latitude, longitude);

  UtmZone resultZone = zone;
  if (zone.letter == 'Z' || zone.number < 1 || zone.number > 60) {
    resultZone = {LatitudeBand(latitude), naturalNumber};
  } else if (std::abs(zone.number - naturalNumber) > 1) {
    throw std::invalid_argument(
        "Requested target UTM zone is not the same or adjacent to the natural UTM zone of the requsted lat-long "
        "position.");
  }

  const double a = position.ellipsoid->equatorialRadius;
  const auto [e2, e4, e6, ep2] = Eccentricity(*position.ellipsoid);
  const double phi = latitude * kDegreesToRadians;
  const double sinPhi = std::sin(phi);
  const double cosPhi = std::cos(phi);
  const double tanPhi = std::tan(phi);
  // Radius of curvature across the meridian at this latitude.
  const double n = a / std::sqrt(1 - e2 * sinPhi * sinPhi);
  const double t = tanPhi * tanPhi;
  const double c = ep2 * cosPhi * cosPhi;
  // The central meridian of the zone: zone 32 gives 192 - 183 = 9 degrees east.
  const double originLongitude = 6.0 * resultZone.number - 183;
  // The distance from the central meridian in radians, shrunk by the cosine of the latitude. It is
  // the variable of both series, which lose accuracy as it grows.
  const double aa = cosPhi * (longitude - originLongitude) * kDegreesToRadians;
  // Length of the meridian arc from the equator to this latitude.
  const double m = a * ((1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * phi -
                        (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * std::sin(2 * phi) +
                        (15 * e4 / 256 + 45 * e6 / 1024) * std::sin(4 * phi) - (35 * e6 / 3072) * std::sin(6 * phi));
  const Powers powersOfA(aa);
  const auto& [one, a1, a2, a3, a4, a5, a6] = powersOfA.p;

  UtmPosition result;
  result.zone = resultZone;
  // On the central meridian every power of aa is zero, so the easting is exactly 500000 and the
  // northing is the scaled arc alone.
  result.easting =
      kScaleFactor * n * (a1 + (1 - t + c) * a3 / 6 + (5 - 18 * t + t * t + 72 * c - 58 * ep2) * a5 / 120) +
      kFalseEasting;
  result.northing = kScaleFactor * (m + n * tanPhi *
                                            (a2 / 2 + (5 - t + 9 * c + 4 * c * c) * a4 / 24 +
                                             (61 - 58 * t + t * t + 600 * c - 330 * ep2) * a6 / 720));
  // The equator itself counts as north, in agreement with its band letter N.
  if (latitude < 0) {
    result.northing += kFalseNorthing;
  }
  return result;
}

// The inverse series: it first finds the latitude on the central meridian that has the same
// northing, then corrects it for the distance east or west.
LatLongPosition UtmToLatLong(UtmPosition position, const Ellipsoid& ellipsoid) {
  const double a = ellipsoid.equatorialRadius;
  const auto [e2, e4, e6, ep2] = Eccentricity(ellipsoid);
  const double x = position.easting - kFalseEasting;
  double y = position.northing;
  // The hemisphere comes from the band letter alone, so the letter has to be a real band here and
  // not the 'Z' that LatLongToUtm takes as a request.
  if (position.zone.letter <= 'M') {
    y -= kFalseNorthing;
  }
  const double originLongitude = 6.0 * position.zone.number - 183;

  const double root = std::sqrt(1 - e2);
  const double e1 = (1 - root) / (1 + root);
  const double mu = (y / kScaleFactor) / (a * (1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256));
  // The footpoint latitude: mu is proportional to the arc length, and the sine terms turn it into
  // a geodetic latitude.
  const double phi1 = mu + (3 * e1 / 2 - 27 * e1 * e1 * e1 / 32) * std::sin(2 * mu) +
                      (21 * e1 * e1 / 16 - 55 * e1 * e1 * e1 * e1 / 32) * std::sin(4 * mu) +
                      (151 * e1 * e1 * e1 / 96) * std::sin(6 * mu);
  const double sinPhi1 = std::sin(phi1);
  const double cosPhi1 = std::cos(phi1);
  const double tanPhi1 = std::tan(phi1);
  const double w = 1 - e2 * sinPhi1 * sinPhi1;
  const double n1 = a / std::sqrt(w);
  const double t1 = tanPhi1 * tanPhi1;
  const double c1 = ep2 * cosPhi1 * cosPhi1;
  const double r1 = a * (1 - e2) / std::pow(w, 1.5);
  const double d = x / (n1 * kScaleFactor);
  const Powers powersOfD(d);
  const auto& [one, d1, d2, d3, d4, d5, d6] = powersOfD.p;

  const double latitude =
      phi1 - (n1 * tanPhi1 / r1) * (d2 / 2 - (5 + 3 * t1 + 10 * c1 - 4 * c1 * c1 - 9 * ep2) * d4 / 24 +
                                    (61 + 90 * t1 + 298 * c1 + 45 * t1 * t1 - 252 * ep2 - 3 * c1 * c1) * d6 / 720);
  const double longitude =
      (d1 - (1 + 2 * t1 + c1) * d3 / 6 + (5 - 2 * c1 + 28 * t1 - 3 * c1 * c1 + 8 * ep2 + 24 * t1 * t1) * d5 / 120) /
      cosPhi1;
  // The result keeps the address of the caller's ellipsoid, which must therefore outlive it; a
  // temporary would leave the pointer dangling.
  return {latitude * kRadiansToDegrees, originLongitude + longitude * kRadiansToDegrees, &ellipsoid};
}

// The x axis leaves the earth's centre through latitude 0, longitude 0 and the z axis through the
// north pole. Latitude 0, longitude 0, altitude 0 gives (a, 0, 0). The factor 1 - e2 in z accounts
// for the flattening.
ZqPoint3<double> LatLongAltToEcef(LatLongAltPosition position) {
  const double a = position.ellipsoid->equatorialRadius;
  const double e2 = position.ellipsoid->eccentricitySquared;
  const double phi = position.latitude * kDegreesToRadians;
  const double lambda = position.longitude * kDegreesToRadians;
  const double sinPhi = std::sin(phi);
  const double n = a / std::sqrt(1 - e2 * sinPhi * sinPhi);
  const double h = position.altitude;
  return {(n + h) * std::cos(phi) * std::cos(lambda), (n + h) * std::cos(phi) * std::sin(lambda),
          ((1 - e2) * n + h) * sinPhi};
}

LatLongAltPosition OffsetPosition(const LatLongAltPosition& position, const ZqAzimuthElevation<double>& direction,
                                  double distanceMetres) {
  const Ellipsoid& ellipsoid = *position.ellipsoid;
  // The zone {'Z', 0} requests the natural one. The step is then plain addition in grid metres,
  // with azimuth 0 along grid north and 90 degrees along grid east.
  UtmPosition utm = LatLongToUtm({position.latitude, position.longitude, &ellipsoid}, {'Z', 0});
  utm.northing += distanceMetres * ZqAngle<double>::cos(direction.Azimuth());
  utm.easting += distanceMetres * ZqAngle<double>::sin(direction.Azimuth());
  const LatLongPosition moved = UtmToLatLong(utm, ellipsoid);
  return {moved.latitude, moved.longitude, &ellipsoid,
          position.altitude + distanceMetres * ZqAngle<double>::sin(direction.Elevation())};
}

}  // namespace ZqGeography
