// Coverage areas: how they close and refuse polygons, which directions lie inside, and their
// key-value forms (checked with jq as JSON).

#include <core/detection/coverage/ZqCoverageArea.h>
#include <core/detection/coverage/ZqCoverageAreaSerializer.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTools.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using Direction = ZqAzimuthElevation<double>;

// The tests compare the whole message, so a change of wording in the class has to be made here as
// well.
constexpr const char* kTooFew = "Error: Coverage area polygon needs to have at least three vertices.";
constexpr const char* kCrossing = "Error: Coverage area polygon has intersecting edges.";

Direction Deg(double azimuth, double elevation) {
  return {ZqAngle<double>::Deg(azimuth), ZqAngle<double>::Deg(elevation)};
}

// Each pair is azimuth, then elevation, in degrees.
std::vector<Direction> Degrees(const std::vector<std::pair<double, double>>& points) {
  std::vector<Direction> directions;
  for (const auto& [azimuth, elevation] : points) directions.push_back(Deg(azimuth, elevation));
  return directions;
}

// A bound that is not given leaves its key out, which lets a case test how the reader fills it
// from the current area.
ZqKeyValueList Rectangle(std::optional<double> minAz, std::optional<double> maxAz, std::optional<double> minEl,
                         std::optional<double> maxEl) {
  ZqKeyValueList bounds;
  if (minAz) bounds.Add({"minRelativeAzimuthInDegrees", *minAz});
  if (maxAz) bounds.Add({"maxRelativeAzimuthInDegrees", *maxAz});
  if (minEl) bounds.Add({"minRelativeElevationInDegrees", *minEl});
  if (maxEl) bounds.Add({"maxRelativeElevationInDegrees", *maxEl});
  return ZqKeyValueList{{"rectangularBounds", bounds}};
}

TEST(ZqCoverageAreaTest, ClosesPolygonsAndRefusesTooFewVerticesAndCrossingEdges) {
  // storedVertices includes the closing vertex: an open triangle of 3 points is stored as 4, and
  // one given already closed stays at 4. Three points of which the last repeats the first have
  // only two distinct vertices and are refused.
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    const char* error;  // nullptr: accepted
    size_t storedVertices;
  };
  const Case cases[] = {
      {"a triangle is closed", {{0, 0}, {10, 0}, {0, 10}}, nullptr, 4},
      {"a closed triangle stays as it is", {{0, 0}, {10, 0}, {0, 10}, {0, 0}}, nullptr, 4},
      {"a rectangle", {{-10, -10}, {-10, 10}, {10, 10}, {10, -10}}, nullptr, 5},
      {"no vertex", {}, kTooFew, 0},
      {"one vertex", {{0, 0}}, kTooFew, 0},
      {"two vertices are never closed", {{0, 0}, {10, 0}}, kTooFew, 0},
      {"two distinct vertices closed by the third", {{0, 0}, {10, 0}, {0, 0}}, kTooFew, 0},
      {"a bow-tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, kCrossing, 0},
      {"a star crossing far edges", {{0, 0}, {20, 0}, {5, 10}, {10, -5}, {15, 10}}, kCrossing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Direction> points = Degrees(c.points);
    if (c.error != nullptr) {
      // The refusal comes from the constructor, so no area with a bad polygon comes into being.
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqCoverageArea area(points); }), c.error);
      continue;
    }
    const ZqCoverageArea area(points);
    const std::vector<Direction> stored = area.GetPoints();
    ASSERT_EQ(stored.size(), c.storedVertices);
    EXPECT_TRUE(stored.front() == stored.back());
    // Closing may only append: the given vertices keep their order and their exact values.
    for (size_t k = 0; k < points.size(); ++k) EXPECT_TRUE(stored[k] == points[k]) << "vertex " << k;
  }
}

TEST(ZqCoverageAreaTest, RefusedVerticesLeaveTheAreaAsItWas) {
  ZqCoverageArea area(Degrees({{-10, -10}, {-10, 10}, {10, 10}, {10, -10}}));
  const ZqCoverageArea before = area;
  // The area already has its five stored vertices, yet two more are refused: the minimum of three
  // applies to the points being added.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { area.AddPoints(Degrees({{0, 0}, {1, 0}})); }), kTooFew);
  EXPECT_TRUE(area == before);
  // Appended after the closing vertex, these cross the rectangle's edges.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { area.AddPoints(Degrees({{-20, 0}, {20, 0}, {0, 20}})); }), kCrossing);
  EXPECT_TRUE(area == before);
}

// A direction is inside when a line from it towards larger azimuth crosses the outline an odd
// number of times. In the L at elevation 15 the outline is met at azimuth 0 and 10: from 5 there
// is one crossing, so it is inside, and from 15 there is none. The left edge counts as inside and
// the right one as outside, so a direction on the side shared by two adjoining rectangles belongs
// to just one of them.
TEST(ZqCoverageAreaTest, AnswersInsideOutsideAndEdgeDirectionsByCrossingNumber) {
  const ZqCoverageArea rectangle(Degrees({{-20, -10}, {-20, 30}, {20, 30}, {20, -10}}));
  // An L shape: the notch (10..20, 10..20) lies outside.
  const ZqCoverageArea shape(Degrees({{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}}));
  struct Case {
    const char* name;
    const ZqCoverageArea* area;
    Direction direction;
    bool inside;
  };
  // The cases hold pointers to the areas, so the areas are declared first and outlive the table.
  const ZqCoverageArea empty;
  const Case cases[] = {
      {"centre", &rectangle, Deg(0, 10), true},
      {"near a corner inside", &rectangle, Deg(19.9, 29.9), true},
      {"left of the area", &rectangle, Deg(-25, 10), false},
      {"above the area", &rectangle, Deg(0, 31), false},
      {"below the area", &rectangle, Deg(0, -11), false},
      {"on the left edge", &rectangle, Deg(-20, 10), true},
      {"on the right edge", &rectangle, Deg(20, 10), false},
      {"in the L's foot", &shape, Deg(15, 5), true},
      {"in the L's stem", &shape, Deg(5, 15), true},
      {"in the L's notch", &shape, Deg(15, 15), false},
      {"an empty area contains nothing", &empty, Deg(0, 0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.area->AnglePairInside(c.direction), c.inside) << c.name;
  }
}

TEST(ZqCoverageAreaTest, GivesItsBoundingBoxAndComparesVertexByVertex) {
  // Each of the four vertices supplies a different limit: -5 the smallest azimuth, 20 the largest
  // elevation, 30 the largest azimuth and -15 the smallest elevation. A limit taken from the wrong
  // vertex or coordinate would therefore show.
  const ZqCoverageArea shape(Degrees({{-5, 0}, {0, 20}, {30, 10}, {10, -15}}));
  const CoverageAreaBounds box = shape.GetBoundingBox();
  EXPECT_NEAR(box.minAzimuth.Deg(), -5.0, 1e-12);
  EXPECT_NEAR(box.minElevation.Deg(), -15.0, 1e-12);
  EXPECT_NEAR(box.maxAzimuth.Deg(), 30.0, 1e-12);
  EXPECT_NEAR(box.maxElevation.Deg(), 20.0, 1e-12);
  // An area without vertices gives a box of zeros, so callers cannot tell it from a single point
  // at the origin by the box alone.
  const CoverageAreaBounds none = ZqCoverageArea().GetBoundingBox();
  EXPECT_EQ(none.minAzimuth.Rad(), 0.0);
  EXPECT_EQ(none.minElevation.Rad(), 0.0);
  EXPECT_EQ(none.maxAzimuth.Rad(), 0.0);
  EXPECT_EQ(none.maxElevation.Rad(), 0.0);

  // Equal although one was given open and the other closed, since the stored vertices are compared
  // and both are stored closed.
  EXPECT_TRUE(shape == ZqCoverageArea(Degrees({{-5, 0}, {0, 20}, {30, 10}, {10, -15}, {-5, 0}})));
  // One degree in one elevation is enough to make two areas differ.
  EXPECT_FALSE(shape == ZqCoverageArea(Degrees({{-5, 0}, {0, 20}, {30, 10}, {10, -16}})));
  EXPECT_FALSE(shape == ZqCoverageArea());
  EXPECT_TRUE(ZqCoverageArea() == ZqCoverageArea());
}

TEST(ZqCoverageAreaTest, ReadsBackItsValueForm) {
  const ZqCoverageArea area(Degrees({{-60, -10}, {-60, 50}, {60, 50}, {60, -10}}));
  const ZqValue value = area;
  // Four corners and the closing vertex. Reading the value back must accept a list that is already
  // closed without adding a sixth.
  ASSERT_EQ(value.GetValueList().Size(), 5u);
  EXPECT_TRUE(value.GetValueList()[0].GetKeyValueList().HasKey("az"));
  EXPECT_TRUE(ZqCoverageArea(value) == area);
  // A value with no vertices is refused, although a default-made area is empty and allowed. The
  // value form of an empty area therefore cannot be read back.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { ZqCoverageArea area{ZqValue(ZqValueList())}; }), kTooFew);
}

TEST(ZqCoverageAreaSerializerTest, RoundTripsTheRelativePolygon) {
  const ZqCoverageArea area(Degrees({{-33.5, -7.25}, {-20, 41}, {48.125, 12}, {15, -30}}));
  const ZqKeyValuePair pair = ZqCoverageAreaSerializer::SerializeRelativePolygon(area);
  EXPECT_EQ(pair.Key(), "relativePolygon");
  ASSERT_EQ(pair.Value().GetValueList().Size(), 5u);
  // The serializer names its keys azInDeg and elInDeg, unlike the area's own value form, which
  // uses az. The two forms are not interchangeable.
  const ZqKeyValueList first = pair.Value().GetValueList()[0].GetKeyValueList();
  EXPECT_DOUBLE_EQ(first.Get("azInDeg").Get<double>(), -33.5);
  EXPECT_DOUBLE_EQ(first.Get("elInDeg").Get<double>(), -7.25);

  const ZqKeyValueList settings = ZqCoverageAreaSerializer::SerializeCoverage(area);
  // Both forms are written: the polygon itself and the rectangle around it, whose limits are
  // checked below against the vertices that supply them.
  ASSERT_EQ(settings.Size(), 2u);
  const ZqKeyValueList& bounds = settings.Get("rectangularBounds").GetKeyValueList();
  EXPECT_NEAR(bounds.Get("minRelativeAzimuthInDegrees").Get<double>(), -33.5, 1e-12);
  EXPECT_NEAR(bounds.Get("maxRelativeAzimuthInDegrees").Get<double>(), 48.125, 1e-12);
  EXPECT_NEAR(bounds.Get("minRelativeElevationInDegrees").Get<double>(), -30.0, 1e-12);
  EXPECT_NEAR(bounds.Get("maxRelativeElevationInDegrees").Get<double>(), 41.0, 1e-12);

  // The polygon wins over the rectangle; the closing vertex is already there.
  const ZqCoverageArea back = ZqCoverageAreaSerializer::DeserializeCoverage(settings, ZqCoverageArea());
  const std::vector<Direction> points = back.GetPoints();
  const std::vector<Direction> original = area.GetPoints();
  // Equal sizes show that the closing vertex was not added a second time.
  ASSERT_EQ(points.size(), original.size());
  for (size_t k = 0; k < points.size(); ++k) {
    // The angles have been through degrees and back, so they are compared within a tolerance
    // instead of exactly.
    EXPECT_NEAR(points[k].Azimuth().Rad(), original[k].Azimuth().Rad(), 1e-12) << "vertex " << k;
    EXPECT_NEAR(points[k].Elevation().Rad(), original[k].Elevation().Rad(), 1e-12) << "vertex " << k;
  }
}

TEST(ZqCoverageAreaSerializerTest, ReadsRectanglesWithinTheirLimits) {
  // Supplies the bounds a rectangle leaves out. With only a maximum azimuth of 10 given, the
  // minimum of -30 comes from here and the span is 40 degrees.
  const ZqCoverageArea current(Degrees({{-30, -20}, {-30, 25}, {40, 25}, {40, -20}}));
  struct Case {
    const char* name;
    ZqKeyValueList settings;
    const char* error;                   // nullptr: accepted
    std::vector<double> expectedBounds;  // min az, max az, min el, max el
  };
  // The limits are inclusive and have no tolerance: -60 and a span of 5 are accepted, -60.0000001
  // and 4.999 are not. Where several rules are broken the order of the checks decides the message:
  // -70 to -68 is beyond the limit, but its span of 2 is reported first.
  const Case cases[] = {
      {"exactly at the limits", Rectangle(-60, 60, -60, 60), nullptr, {-60, 60, -60, 60}},
      {"a span of exactly 5 degrees", Rectangle(0, 5, 0, 5), nullptr, {0, 5, 0, 5}},
      {"only the maximum azimuth, the rest from the current area",
       Rectangle({}, 10, {}, {}),
       nullptr,
       {-30, 10, -20, 25}},
      {"minimum azimuth beyond -60",
       Rectangle(-60.0000001, 60, -60, 60),
       "minRelativeAzimuthInDegrees < -60 degrees",
       {}},
      {"minimum elevation beyond -60", Rectangle(-10, 10, -61, 10), "minRelativeElevationInDegrees < -60 degrees", {}},
      {"maximum azimuth beyond 60", Rectangle(-10, 60.5, -10, 10), "maxRelativeAzimuthInDegrees > 60 degrees", {}},
      {"maximum elevation beyond 60", Rectangle(-10, 10, -10, 61), "maxRelativeElevationInDegrees > 60 degrees", {}},
      {"an azimuth span below 5",
       Rectangle(0, 4.999, 0, 10),
       "maxRelativeAzimuthInDegrees - minRelativeAzimuthInDegrees < 5 degrees",
       {}},
      {"an elevation span below 5",
       Rectangle(0, 10, 3, 7),
       "maxRelativeElevationInDegrees - minRelativeElevationInDegrees < 5 degrees",
       {}},
      {"the span is checked before the limits",
       Rectangle(-70, -68, 0, 10),
       "maxRelativeAzimuthInDegrees - minRelativeAzimuthInDegrees < 5 degrees",
       {}},
      {"neither form",
       ZqKeyValueList{{"mode", "automatic"}},
       "One of relativePolygon, rectangularBounds, or mode=automatic is required",
       {}},
      {"an empty polygon", ZqKeyValueList{{"relativePolygon", ZqValueList()}}, kTooFew, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error != nullptr) {
      EXPECT_EQ(
          ZqErrorText<std::runtime_error>([&] { ZqCoverageAreaSerializer::DeserializeCoverage(c.settings, current); }),
          c.error);
      continue;
    }
    const ZqCoverageArea area = ZqCoverageAreaSerializer::DeserializeCoverage(c.settings, current);
    // The vertices run (min az, min el), (min az, max el), (max az, max el), (max az, min el),
    // while expectedBounds lists both azimuths and then both elevations. Hence the crossed indices
    // below, such as vertex 1 against bound 3.
    const std::vector<Direction> points = area.GetPoints();
    // Stops the test before the fixed indices below could reach past the end.
    ASSERT_EQ(points.size(), 5u);
    // From the lower left corner up, across, down and back.
    EXPECT_NEAR(points[0].Azimuth().Deg(), c.expectedBounds[0], 1e-9);
    EXPECT_NEAR(points[0].Elevation().Deg(), c.expectedBounds[2], 1e-9);
    EXPECT_NEAR(points[1].Elevation().Deg(), c.expectedBounds[3], 1e-9);
    EXPECT_NEAR(points[2].Azimuth().Deg(), c.expectedBounds[1], 1e-9);
    EXPECT_NEAR(points[3].Elevation().Deg(), c.expectedBounds[2], 1e-9);
    EXPECT_TRUE(points[4] == points[0]);
  }
}

TEST(ZqCoverageAreaSerializerTest, WritesJsonThatJqReads) {
  ZQ_REQUIRE_TOOL("jq");
  const ZqCoverageArea area(Degrees({{-60, -10}, {-60, 50}, {60, 50}, {60, -10}}));
  const std::string json = ZqValue(ZqCoverageAreaSerializer::SerializeCoverage(area)).ToJson(false);
  // jq prints one line per vertex, azimuth and elevation separated by a space, and -r leaves out
  // the quotes. Splitting at white space then gives ten numbers for five vertices.
  const std::optional<std::string> vertices =
      ZqRunReferenceTool("jq -r '.relativePolygon[] | \"\\(.azInDeg) \\(.elInDeg)\"'", json);
  ASSERT_TRUE(vertices.has_value()) << json;
  const std::vector<std::string> words = ZqWords(*vertices);
  // Pairs of azimuth and elevation; the last pair repeats the first because the closing vertex is
  // written too.
  const std::vector<double> expected{-60, -10, -60, 50, 60, 50, 60, -10, -60, -10};
  ASSERT_EQ(words.size(), expected.size()) << *vertices;
  for (size_t k = 0; k < words.size(); ++k) EXPECT_NEAR(std::stod(words[k]), expected[k], 1e-9) << k;
  const std::optional<std::string> count = ZqRunReferenceTool("jq '.relativePolygon | length'", json);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(std::stoi(*count), 5);
  // keys_unsorted keeps the order of the document. Plain keys would sort the names, and the check
  // could no longer see in which order they were written.
  const std::optional<std::string> keys = ZqRunReferenceTool("jq -c '.rectangularBounds | keys_unsorted'", json);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys,
            "[\"minRelativeAzimuthInDegrees\",\"maxRelativeAzimuthInDegrees\",\"minRelativeElevationInDegrees\","
            "\"maxRelativeElevationInDegrees\"]\n");
}

}  // namespace
