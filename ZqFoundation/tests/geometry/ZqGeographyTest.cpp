/*
 * Tests conversions between latitude and longitude, UTM grid positions and earth-centred
 * coordinates. Zone choice and refusals are checked first, then round trips and fixed values
 * computed with the shortened pi, and finally the results are compared with external GeographicLib
 * tools. Those comparisons widen their tolerances by the shift that the shortened pi causes,
 * through one shared helper. The reference points carry their own ellipsoid, zone request and
 * tolerances, so one loop can treat ordinary and far-off points alike.
 */
#include <zqf/geometry/ZqGeography.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTools.h"

namespace zq_geography_test {

using namespace ZqGeography;

namespace {

// Zone number 0 requests no zone, so the conversion picks the natural one for the position.
constexpr UtmZone kNatural{'Z', 0};

// Yields "(nothing thrown)" when the conversion accepts the input, so the same helper serves
// accepted and refused cases.
std::string InvalidArgumentText(double latitude, double longitude, UtmZone zone) {
  return ZqThrownText([&] { LatLongToUtm({latitude, longitude, &kWgs84}, zone); });
}

// This and the next text are compared as whole strings, exception type included, so they must
// match the thrown message letter for letter.
const std::string kOutsideLimits = "invalid_argument: ERROR: latitude is outside the UTM limits of 84N to 80S";
const std::string kNotAdjacent =
    "invalid_argument: Requested target UTM zone is not the same or adjacent to the natural UTM zone of the requsted "
    "lat-long position.";

// The conversions take pi as 3.14159265, so every angle in degrees becomes a radian angle
// smaller by this fraction (1.14e-9). A result moves by up to that fraction of its arc from the
// angle's origin: 1.1 cm at latitude 84, 2.3 cm at longitude 180. The reference tools use full
// precision.
constexpr double kRoundedPiFraction = (std::numbers::pi - 3.14159265) / std::numbers::pi;

double RoundedPiShiftMetres(const Ellipsoid& e, double degrees) {
  return kRoundedPiFraction * e.equatorialRadius * std::abs(degrees) * std::numbers::pi / 180;
}

// Flattening of an ellipsoid, as the reference tools take it.
double Flattening(const Ellipsoid& e) { return 1 - std::sqrt(1 - e.eccentricitySquared); }

// One position with the zone to request and the error allowed against the reference tools.
struct Reference {
  double latitude;
  double longitude;
  UtmZone zone;
  // Not owned: it points at one of the library's ellipsoid constants.
  const Ellipsoid* ellipsoid;
  // Allowed error of the forward conversion, to which the comparison adds the shift from the
  // rounded pi.
  double toleranceMetres;
  // The inverse series is weaker far from the central meridian at high latitudes.
  double inverseToleranceMetres;
};

// Points inside their natural zones (up to 3 degrees from the central meridian, and the wider
// zones of Norway and Svalbard), on the zone edges, near the UTM latitude limits, and in
// requested neighbouring zones, where the series is farther from its central meridian.
std::vector<Reference> ReferencePoints() {
  std::vector<Reference> points;
  // The upper limit of 84 is itself still accepted, so it appears next to 83.99.
  for (double latitude : {-79.99, -60.0, -33.9, -0.001, 0.0, 0.5, 10.0, 30.0, 45.0, 52.5, 70.0, 80.0, 83.99, 84.0}) {
    // Offsets from 123, the central meridian of zone 51 (6 * 51 - 183). The western edge at -3
    // belongs to the zone, but the eastern edge at +3 is already zone 52, hence 2.999.
    for (double offset : {-3.0, -2.5, -1.0, 0.0, 0.7, 2.0, 2.999}) {
      points.push_back({latitude, 123 + offset, kNatural, &kWgs84, 0.001, 0.001});
    }
    // These two longitudes lie almost together on the ground but fall into zones 1 and 60.
    points.push_back({latitude, -180, kNatural, &kWgs84, 0.001, 0.001});
    points.push_back({latitude, 179.999, kNatural, &kWgs84, 0.001, 0.001});
  }
  for (const auto& [latitude, longitude] : std::vector<std::pair<double, double>>{
           {60, 3}, {63.9, 11.99}, {56, 5}, {78, 0}, {78, 8.99}, {78, 9}, {78, 20.99}, {83, 41.99}, {75, 33}}) {
    // Norway's and Svalbard's wider zones reach up to 6 degrees from their central meridians.
    points.push_back({latitude, longitude, kNatural, &kWgs84, 0.001, 0.05});
  }
  for (double latitude : {0.0, 30.0, 45.0, -45.0, 70.0}) {
    // Longitude 9 is naturally in zone 32, so asking for zone 31 puts it 6 degrees from the
    // central meridian at 3. The pair -2.9 with zone 30 stays in its natural zone. The letter
    // merely has to be on the right side of the equator: T stands for all latitudes from 0 to 70
    // here.
    for (const auto& [longitude, number] :
         std::vector<std::pair<double, int>>{{9, 31}, {7, 31}, {-3, 31}, {-2.9, 30}, {0, 30}, {-171.5, 1}}) {
      // Up to 9 degrees from the central meridian the forward series is good to about a
      // centimetre and the inverse to a few.
      points.push_back({latitude, longitude, {latitude < 0 ? 'G' : 'T', number}, &kWgs84, 0.012, 0.05});
    }
  }
  // Repeats the check in both hemispheres on two other ellipsoids, so that a radius or
  // eccentricity fixed to WGS-84 would show.
  for (double latitude : {51.5, -12.0}) {
    points.push_back({latitude, -1.3, kNatural, &kAiry, 0.001, 0.001});
    points.push_back({latitude, 14.2, kNatural, &kInternational, 0.001, 0.001});
  }
  return points;
}

// The result is both the command to run and the key that groups points, so it must depend on
// nothing but zone and ellipsoid. The central meridian is 6 * zone - 183, which gives 3 for zone
// 31 and -177 for zone 1. Precision 17 lets the radius and flattening reach the tool without loss.
std::string ProjectionCommand(int zoneNumber, const Ellipsoid& e) {
  std::ostringstream command;
  command.precision(17);
  command << "TransverseMercatorProj -k 0.9996 -l " << (6 * zoneNumber - 183) << " -e " << e.equatorialRadius << " "
          << Flattening(e) << " -p 6";
  return command.str();
}

}  // namespace

TEST(ZqGeographyTest, NaturalZonesAndBands) {
  struct Case {
    double latitude, longitude;
    int number;
    char letter;
  };
  // Bands include their southern edge: 71.99 is W and 72 is X, while 84 still counts as X.
  // Longitudes wrap, so 180 and 540 both mean -180 and give zone 1. The rows around 56 to 64 and
  // above 72 degrees check where the widened zones start and stop: at latitude 60, longitude 5 is
  // in zone 32, but at 64, longitude 3 is back in zone 31.
  const std::vector<Case> cases = {
      {0, 3, 31, 'N'},      {-33.9, 18.4, 34, 'H'}, {60, 5, 32, 'V'},     {60, 2.99, 31, 'V'}, {78, 15, 33, 'X'},
      {78, 8.99, 31, 'X'},  {78, 9, 33, 'X'},       {75, 33, 37, 'X'},    {84, 0, 31, 'X'},    {-80, 0, 31, 'C'},
      {0, 180, 1, 'N'},     {0, -180, 1, 'N'},      {0, 179.99, 60, 'N'}, {0, 540, 1, 'N'},    {-0.001, 0, 31, 'M'},
      {71.99, 10, 32, 'W'}, {72, 10, 33, 'X'},      {55.99, 3, 31, 'U'},  {64, 3, 31, 'W'},    {-72.01, -70, 19, 'C'},
  };
  for (const auto& c : cases) {
    const auto utm = LatLongToUtm({c.latitude, c.longitude, &kWgs84}, kNatural);
    EXPECT_EQ(utm.zone.number, c.number) << c.latitude << "," << c.longitude;
    EXPECT_EQ(utm.zone.letter, c.letter) << c.latitude << "," << c.longitude;
  }
  // A zone number outside 1 to 60 requests no zone either.
  EXPECT_EQ(LatLongToUtm({0, 3, &kWgs84}, {'N', 61}).zone.number, 31);
}

TEST(ZqGeographyTest, RefusesLatitudesBeyondTheBandsAndFarZones) {
  EXPECT_EQ(InvalidArgumentText(84.0001, 0, kNatural), kOutsideLimits);
  EXPECT_EQ(InvalidArgumentText(-80.0001, 0, kNatural), kOutsideLimits);
  EXPECT_EQ(InvalidArgumentText(90, 0, kNatural), kOutsideLimits);
  // The natural zone at (60, 5) is 32, so 33 is accepted as its neighbour and 34 on the next line
  // is one too far.
  EXPECT_EQ(InvalidArgumentText(60, 5, {'V', 33}), "(nothing thrown)");
  EXPECT_EQ(InvalidArgumentText(60, 5, {'V', 34}), kNotAdjacent);
  // The natural zone here is 1. Zone 60 borders it across the 180 degree meridian, but zones count
  // as adjacent by number, without wrapping round.
  EXPECT_EQ(InvalidArgumentText(0, -179, {'N', 60}), kNotAdjacent);
  // A requested zone skips the band check.
  EXPECT_EQ(InvalidArgumentText(86, 3, {'X', 31}), "(nothing thrown)");
}

TEST(ZqGeographyTest, ConvertsBothWaysOnTheEquatorAndSouth) {
  const auto origin = LatLongToUtm({0, 3, &kWgs84}, kNatural);
  // Longitude 3 is the central meridian of zone 31, where the easting is 500000 by definition.
  // That offset keeps eastings positive to the west of it.
  EXPECT_NEAR(origin.easting, 500000, 1e-9);
  EXPECT_NEAR(origin.northing, 0, 1e-9);
  const auto back = UtmToLatLong(origin, kWgs84);
  EXPECT_NEAR(back.latitude, 0, 1e-12);
  EXPECT_NEAR(back.longitude, 3, 1e-12);
  EXPECT_EQ(back.ellipsoid, &kWgs84);

  const auto cape = LatLongToUtm({-33.9, 18.4, &kWgs84}, kNatural);
  // Southern northings count from 10000000 at the equator: 33.9 degrees south is about 3.75
  // million metres away, which leaves about 6.25 million.
  EXPECT_GT(cape.northing, 6000000);
  const auto capeBack = UtmToLatLong(cape, kWgs84);
  EXPECT_NEAR(capeBack.latitude, -33.9, 1e-8);
  EXPECT_NEAR(capeBack.longitude, 18.4, 1e-8);

  const auto ecef = LatLongAltToEcef({0, 0, &kWgs84, 0});
  EXPECT_NEAR(ecef.x, 6378137, 1e-9);
  EXPECT_NEAR(ecef.y, 0, 1e-9);
  EXPECT_NEAR(ecef.z, 0, 1e-9);
  const auto pole = LatLongAltToEcef({90, 0, &kWgs84, 0});
  // At the pole the height above the equatorial plane is the polar radius, which is the equatorial
  // radius times sqrt(1 - e^2).
  EXPECT_NEAR(pole.z, 6378137 * std::sqrt(1 - kWgs84.eccentricitySquared), 1e-3);
  // cos(90 x 3.14159265 / 180) is not 0: the pole lies 1.15 cm off the axis.
  EXPECT_NEAR(std::hypot(pole.x, pole.y), 0.011486608, 1e-8);
}

// The series evaluated independently in double with pi taken as 3.14159265. Full-precision pi
// moves these values by up to 2.3 cm, far beyond the tolerances.
TEST(ZqGeographyTest, ConvertsWithPiTakenAs3Point14159265) {
  struct Forward {
    double latitude, longitude;
    const Ellipsoid* ellipsoid;
    // Either no request or a particular zone, with the zone expected in the result given next.
    UtmZone requested;
    int number;
    double easting, northing;
  };
  // The row at -177 lies on the central meridian of zone 1, so its easting is exactly 500000. The
  // last row asks for zone 31 although 32 is natural, and its easting is above 500000 because
  // longitude 5 lies east of meridian 3.
  const std::vector<Forward> forward = {
      {48.1, 11.5, &kWgs84, kNatural, 32, 686121.755795, 5330438.124369},
      {-33.9, 18.4, &kWgs84, kNatural, 34, 259583.221808, 6245888.049719},
      {70, 25, &kInternational, kNatural, 35, 423665.379402, 7767331.843598},
      {83.9, -177, &kWgs84, kNatural, 1, 500000.000000, 9316930.143910},
      {60, 5, &kWgs84, {'V', 31}, 31, 611544.042081, 6653097.428381},
  };
  for (const auto& f : forward) {
    const auto utm = LatLongToUtm({f.latitude, f.longitude, f.ellipsoid}, f.requested);
    EXPECT_EQ(utm.zone.number, f.number) << f.latitude << "," << f.longitude;
    EXPECT_NEAR(utm.easting, f.easting, 1e-5) << f.latitude << "," << f.longitude;
    EXPECT_NEAR(utm.northing, f.northing, 1e-5) << f.latitude << "," << f.longitude;
  }

  struct Inverse {
    UtmPosition utm;
    double latitude, longitude;
  };
  // The northing comes before the easting in these positions. The letter decides the hemisphere:
  // with H, a northing of 6248000 means 3752000 m south of the equator on the grid. In the last
  // row 100 km west of meridian 15 is over 8 degrees of longitude, since meridians crowd together
  // near the pole.
  const std::vector<Inverse> inverse = {
      {{{'U', 32}, 5330000, 690000}, 48.094917481328, 11.551844808685},
      {{{'H', 34}, 6248000, 260000}, -33.881066772317, 18.405079890959},
      {{{'X', 33}, 9300000, 400000}, 83.684758694967, 6.830190789820},
  };
  for (const auto& i : inverse) {
    const auto position = UtmToLatLong(i.utm, kWgs84);
    // One ten-billionth of a degree of latitude is about 0.01 mm on the ground, in line with the
    // 1e-5 m allowed for the forward values.
    EXPECT_NEAR(position.latitude, i.latitude, 1e-10) << i.utm.zone.number << i.utm.zone.letter;
    EXPECT_NEAR(position.longitude, i.longitude, 1e-10) << i.utm.zone.number << i.utm.zone.letter;
  }

  struct Ecef {
    double latitude, longitude, altitude;
    ZqPoint3<double> expected;
  };
  const std::vector<Ecef> ecef = {
      // sin(180 x 3.14159265 / 180) x 6378137 = 0.0229 m off the prime meridian's plane.
      {0, 180, 0, {-6378137.000000, 0.022896, 0}},
      {45, 90, 100, {0.008109, 4517661.593579, 4487419.115470}},
      {-33.9, 18.4, 1200, {5029468.883799, 1673081.612455, -3537914.638439}},
      {84, -170, 0, {-658752.746528, -116155.885132, 6321696.607421}},
  };
  for (const auto& e : ecef) {
    const auto point = LatLongAltToEcef({e.latitude, e.longitude, &kWgs84, e.altitude});
    // The straight-line distance covers all three coordinates in one check.
    EXPECT_LT(point.DistanceTo(e.expected), 1e-5) << e.latitude << "," << e.longitude << ": " << point.ToString(15);
  }
}

TEST(ZqGeographyTest, OffsetMovesAlongNorthingEastingAndAltitude) {
  const LatLongAltPosition start{48.1, 11.5, &kWgs84, 500};
  const auto before = LatLongToUtm({start.latitude, start.longitude, &kWgs84}, kNatural);
  // The move is made on the UTM grid: azimuth 90 adds to the easting and leaves the northing
  // alone, which is not quite true east away from a central meridian.
  const auto east = OffsetPosition(start, {ZqAngle<double>::Deg(90), ZqAngle<double>::Deg(0)}, 100);
  const auto eastUtm = LatLongToUtm({east.latitude, east.longitude, &kWgs84}, kNatural);
  // The forward and inverse series agree to well below a millimetre.
  EXPECT_NEAR(eastUtm.easting - before.easting, 100, 1e-3);
  EXPECT_NEAR(eastUtm.northing - before.northing, 0, 1e-3);
  EXPECT_DOUBLE_EQ(east.altitude, 500);
  EXPECT_EQ(east.ellipsoid, &kWgs84);

  const auto up = OffsetPosition(start, {ZqAngle<double>::Deg(0), ZqAngle<double>::Deg(30)}, 100);
  const auto upUtm = LatLongToUtm({up.latitude, up.longitude, &kWgs84}, kNatural);
  // The altitude grows by 100 * sin(30) = 50. The move over the ground is not shortened by the
  // elevation, so the northing below grows by 100 and not by 86.6.
  EXPECT_NEAR(up.altitude, 550, 1e-9);
  EXPECT_NEAR(upUtm.northing - before.northing, 100, 1e-3);

  const auto onAiry = OffsetPosition({51.5, -1.3, &kAiry, 0}, {ZqAngle<double>::Deg(180), {}}, 10);
  // The result stays on the ellipsoid of the starting position.
  EXPECT_EQ(onAiry.ellipsoid, &kAiry);
  EXPECT_LT(onAiry.latitude, 51.5);
}

TEST(ZqGeographyTest, EllipsoidTableKeepsItsNames) {
  // The trailing spaces in the next two names are part of the stored values and of the comparison.
  EXPECT_EQ(kWgs84.name, "WGS-84");
  EXPECT_EQ(kBessel1841Nambia.name, "Bessel 1841 (Nambia) ");
  EXPECT_EQ(kFischer1960Mercury.name, "Fischer 1960 (Mercury) ");
  EXPECT_EQ(kInternational.equatorialRadius, 6378388);
  EXPECT_EQ(kClarke1880.eccentricitySquared, 0.006803511);
}

TEST(ZqGeographyTest, UtmMatchesGeographicLibUpToTheRoundedPi) {
  ZQ_REQUIRE_TOOL("TransverseMercatorProj");
  // One run of the tool per projection (zone and ellipsoid), each with all of its points.
  struct Projected {
    Reference point;
    UtmPosition utm;
  };
  // Keyed by the full command line, so points that share zone and ellipsoid go into the same run.
  std::map<std::string, std::vector<Projected>> byProjection;
  for (const auto& p : ReferencePoints()) {
    const auto utm = LatLongToUtm({p.latitude, p.longitude, p.ellipsoid}, p.zone);
    byProjection[ProjectionCommand(utm.zone.number, *p.ellipsoid)].push_back({p, utm});
  }
  for (const auto& [command, group] : byProjection) {
    std::ostringstream input;
    input.precision(17);
    // One point per line in group order. The answers are matched back to the points by position
    // alone.
    for (const auto& g : group) input << g.point.latitude << " " << g.point.longitude << "\n";
    const auto forward = ZqRunReferenceTool(command, input.str());
    ASSERT_TRUE(forward) << command << " failed";
    const auto words = ZqWords(*forward);
    // The tool answers with four words per point, and the first two are used. The count has to be
    // asserted before the loops index into the words.
    ASSERT_EQ(words.size(), 4 * group.size());
    // Back from the reference's own grid coordinates.
    std::ostringstream grid;
    // Passes the tool's own text on unchanged, so no digits are lost between the two runs.
    for (size_t i = 0; i < group.size(); ++i) grid << words[4 * i] << " " << words[4 * i + 1] << "\n";
    const auto inverse = ZqRunReferenceTool(command + " -r", grid.str());
    ASSERT_TRUE(inverse) << command << " -r failed";
    const auto geographic = ZqWords(*inverse);
    ASSERT_EQ(geographic.size(), 4 * group.size());

    for (size_t i = 0; i < group.size(); ++i) {
      const auto& p = group[i].point;
      const auto& utm = group[i].utm;
      // The tool measures from the central meridian and the equator, so the UTM offsets are added
      // here: 500000 to the easting, and 10000000 to the northing for southern latitudes.
      const double easting = std::stod(words[4 * i]) + 500000;
      const double northing = std::stod(words[4 * i + 1]) + (p.latitude < 0 ? 10000000 : 0);
      // Wrapped to at most 180 degrees either way: longitude 180 in zone 1 would otherwise count
      // as 357 degrees from the meridian at -177 instead of -3.
      const double fromMeridian = std::remainder(p.longitude - (6 * utm.zone.number - 183), 360.0);
      const double latitudeShift = RoundedPiShiftMetres(*p.ellipsoid, p.latitude);
      const double longitudeShift = RoundedPiShiftMetres(*p.ellipsoid, fromMeridian);
      EXPECT_NEAR(utm.easting, easting, p.toleranceMetres + longitudeShift) << p.latitude << "," << p.longitude;
      // The northing also depends on the distance from the central meridian, so both shifts enter
      // its tolerance.
      EXPECT_NEAR(utm.northing, northing, p.toleranceMetres + latitudeShift + longitudeShift)
          << p.latitude << "," << p.longitude;

      // The inverse starts from the reference's grid position and not from our forward result, so
      // errors of the two directions cannot cancel.
      const auto ours = UtmToLatLong({utm.zone, northing, easting}, *p.ellipsoid);
      // About 111319 m for WGS-84. It turns differences in degrees into metres so that they can be
      // held against the tolerances.
      const double metresPerDegree = p.ellipsoid->equatorialRadius * std::numbers::pi / 180;
      EXPECT_NEAR((ours.latitude - std::stod(geographic[4 * i])) * metresPerDegree, 0,
                  p.inverseToleranceMetres + latitudeShift)
          << p.latitude << "," << p.longitude;
      // Without wrapping, answers on either side of the 180 degree meridian would appear 360
      // degrees apart.
      const double longitudeDifference = std::remainder(ours.longitude - std::stod(geographic[4 * i + 1]), 360.0);
      // A degree of longitude shrinks with the cosine of the latitude and is half as long at 60
      // degrees.
      EXPECT_NEAR(longitudeDifference * metresPerDegree * std::cos(p.latitude * std::numbers::pi / 180), 0,
                  p.inverseToleranceMetres + longitudeShift)
          << p.latitude << "," << p.longitude;
    }
  }
}

TEST(ZqGeographyTest, EcefMatchesGeographicLibUpToTheRoundedPi) {
  ZQ_REQUIRE_TOOL("CartConvert");
  struct Case {
    double latitude, longitude, altitude;
  };
  std::vector<Case> cases;
  // Both poles are included, along with a point just beside one, since the distance from the axis
  // all but vanishes there.
  for (double latitude : {-90.0, -60.0, -0.5, 0.0, 33.3, 89.999, 90.0}) {
    for (double longitude : {-180.0, -77.7, 0.0, 45.0, 179.999}) {
      for (double altitude : {-400.0, 0.0, 8848.0}) cases.push_back({latitude, longitude, altitude});
    }
  }
  std::ostringstream input;
  input.precision(17);
  for (const auto& c : cases) input << c.latitude << " " << c.longitude << " " << c.altitude << "\n";
  const auto output = ZqRunReferenceTool("CartConvert -p 6", input.str());
  ASSERT_TRUE(output) << "CartConvert failed";
  const auto words = ZqWords(*output);
  // Three words per case, x, y and z, in the order the cases were written.
  ASSERT_EQ(words.size(), 3 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto ecef = LatLongAltToEcef({c.latitude, c.longitude, &kWgs84, c.altitude});
    const ZqPoint3<double> reference(std::stod(words[3 * i]), std::stod(words[3 * i + 1]), std::stod(words[3 * i + 2]));
    // Longitude counts from the prime meridian here, not from a zone's central one, so its shift
    // can be much larger. The sum is an upper bound: at latitude 90 and longitude 180 it is 1.15 +
    // 2.29 cm, or about 3.4 cm.
    const double shift = RoundedPiShiftMetres(kWgs84, c.latitude) + RoundedPiShiftMetres(kWgs84, c.longitude);
    EXPECT_LT(ecef.DistanceTo(reference), 0.001 + shift) << c.latitude << "," << c.longitude << "," << c.altitude;
  }
}

}  // namespace zq_geography_test
