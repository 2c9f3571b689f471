/*
 * Checks SpatialControllerState as a value: its text, its comparison, its interpolation, and its
 * key-value form written by AsList and read by CreateState or through the scene state registry.
 * The tests are independent of each other and share only the constant kPair and the small helpers
 * at the top. Where there are several cases, a table feeds one loop, and the row's name or text is
 * added to many of the failure messages. Texts of states and errors are compared literally, so
 * rewording a message or changing a quoted signature means changing the strings here too.
 */
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/scene/ZqSceneStateRegistry.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace spatial_controller_state_test {

namespace {

using Point = ZqPoint3<float>;
using Points = SpatialControllerState::Points;

// (0, 0, distance) turned by degrees about the y axis.
Point Turned(double degrees, float distance = 1.0f) {
  // The angle is worked out in double and narrowed only at the end. Turned(0.02) has x near
  // 0.000349, which a float still holds well, so the tiny angles used below survive.
  const double radians = degrees * M_PI / 180.0;
  return Point(float(distance * std::sin(radians)), 0.0f, float(distance * std::cos(radians)));
}

// Another kind of state that happens to use the same type name.
class ImpostorState : public ZqSceneState {
 public:
  // Sharing the type name means that a check by name alone would let this class through; only a
  // check of the real class tells the two apart.
  std::string GetStateType() const override { return SpatialControllerState::kTypeName; }
  std::string ToString() const override { return {}; }
  // Says yes to everything, so a comparison that left the answer to the other state would wrongly
  // succeed.
  bool IsEqual(std::shared_ptr<const ZqSceneState>) const override { return true; }
  std::shared_ptr<ZqSceneState> Interpolate(std::shared_ptr<const ZqSceneState>, double) const override {
    return std::make_shared<ImpostorState>();
  }
  bool SupportsInterpolation() const override { return false; }
  ZqKeyValueList AsList() const override { return {}; }
};

// The two points differ in key, type, direction and distance (2 and 1), so mixing up entries
// changes the results. It is only read, which lets all tests here share it.
const Points kPair = {{"main", {"AutoNoiseCancelling", Point(0, 0, 2)}},
                      {"reference", {"NoiseReferenceNoise", Point(1, 0, 0)}}};

TEST(SpatialControllerStateTest, DescribesItself) {
  const SpatialControllerState empty({});
  EXPECT_EQ(empty.GetStateType(), "SpatialControllerState");
  EXPECT_TRUE(empty.SupportsInterpolation());
  struct Case {
    Points points;
    std::string text;
  };
  // Coordinates print with up to 16 digits: 0.1f widened to double shows as 0.1000000014901161,
  // while 2 and -3 show without decimals.
  const Case cases[] = {
      {{}, "No points of interest"},
      {{{"main", {"RegularSteering", Point(0.1f, 2, -3)}}},
       "Points used in processing: main, type: RegularSteering (0.1000000014901161,2,-3)"},
      {kPair,
       "Points used in processing: main, type: AutoNoiseCancelling (0,0,2)reference, type: NoiseReferenceNoise "
       "(1,0,0)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpatialControllerState(c.points).ToString(), c.text);
  }
}

// Two states are equal when they have the same keys, the same type under each key, and directions
// that agree within a small angle. Distance from the origin plays no part. The rows place the
// tolerance between 0.005 and 0.02 degrees without fixing its exact value.
TEST(SpatialControllerStateTest, ComparesDirectionsAndTypes) {
  struct Case {
    const char* name;
    Points a;
    Points b;
    bool equal;
  };
  const Case cases[] = {
      {"same points", kPair, kPair, true},
      {"both empty", {}, {}, true},
      {"distance differs",
       {{"main", {"RegularSteering", Point(0, 0, 1)}}},
       {{"main", {"RegularSteering", Point(0, 0, 30)}}},
       true},
      {"0.005 degrees apart",
       {{"main", {"RegularSteering", Turned(0.0)}}},
       {{"main", {"RegularSteering", Turned(0.005, 4)}}},
       true},
      {"0.02 degrees apart",
       {{"main", {"RegularSteering", Turned(0.0)}}},
       {{"main", {"RegularSteering", Turned(0.02)}}},
       false},
      {"opposite directions",
       {{"main", {"RegularSteering", Point(0, 0, 1)}}},
       {{"main", {"RegularSteering", Point(0, 0, -1)}}},
       false},
      {"type differs",
       {{"main", {"RegularSteering", Point(0, 0, 1)}}},
       {{"main", {"AutoNoiseCancelling", Point(0, 0, 1)}}},
       false},
      {"key differs",
       {{"main", {"NoiseReferenceNoise", Point(0, 0, 1)}}},
       {{"reference", {"NoiseReferenceNoise", Point(0, 0, 1)}}},
       false},
      {"one point more", kPair, {{"main", {"AutoNoiseCancelling", Point(0, 0, 2)}}}, false},
      {"empty against one", {}, {{"main", {"RegularSteering", Point(0, 0, 1)}}}, false},
  };
  // Each row is compared both ways round, because a comparison that walks only its own keys would
  // miss the extra one in "one point more" from one side. The third check takes the overload for
  // shared pointers, which must give the same answer.
  for (const auto& c : cases) {
    const SpatialControllerState a(c.a);
    const SpatialControllerState b(c.b);
    EXPECT_EQ(a.IsEqual(b), c.equal) << c.name;
    EXPECT_EQ(b.IsEqual(a), c.equal) << c.name;
    EXPECT_EQ(a.IsEqual(std::make_shared<const SpatialControllerState>(c.b)), c.equal) << c.name;
  }
  // An empty state has no entry that could differ, so only the check of the class can make this
  // false.
  EXPECT_FALSE(SpatialControllerState({}).IsEqual(std::make_shared<const ImpostorState>()));
  // A null state is unequal, not an error; Interpolate, by contrast, throws on null.
  EXPECT_FALSE(SpatialControllerState({}).IsEqual(nullptr));
}

// Each point moves by from + factor * (to - from), matched by key. The source decides which keys
// and types the result has.
TEST(SpatialControllerStateTest, InterpolatesTowardsTarget) {
  struct Case {
    const char* name;
    Points from;
    Points to;
    double factor;
    Points expected;
  };
  const Points origin = {{"main", {"RegularSteering", Point(0, 0, 0)}}};
  const Points two = {{"main", {"RegularSteering", Point(2, 0, 0)}}};
  // With factor 0.25, y goes from 0 to 4 * 0.25 = 1. A factor of -1 gives 0 - 2 = -2, so the low
  // end is not clamped. In the last row main gets 2 + 0.5 * (4 - 2) = 3, reference has no partner
  // and stays, and zeta is dropped because the source lacks it.
  const Case cases[] = {
      {"half way", origin, two, 0.5, {{"main", {"RegularSteering", Point(1, 0, 0)}}}},
      {"no way", origin, two, 0.0, origin},
      {"below zero", origin, two, -1.0, {{"main", {"RegularSteering", Point(-2, 0, 0)}}}},
      {"types stay the source's",
       origin,
       {{"main", {"NoiseReferenceMain", Point(0, 4, 0)}}},
       0.25,
       {{"main", {"RegularSteering", Point(0, 1, 0)}}}},
      {"points of one side only stay",
       {{"main", {"RegularSteering", Point(0, 0, 2)}}, {"reference", {"NoiseReferenceNoise", Point(3, 0, 0)}}},
       {{"main", {"RegularSteering", Point(0, 0, 4)}}, {"zeta", {"RegularSteering", Point(9, 9, 9)}}},
       0.5,
       {{"main", {"RegularSteering", Point(0, 0, 3)}}, {"reference", {"NoiseReferenceNoise", Point(3, 0, 0)}}}},
  };
  for (const auto& c : cases) {
    const SpatialControllerState from(c.from);
    const auto result = std::dynamic_pointer_cast<const SpatialControllerState>(
        from.Interpolate(std::make_shared<SpatialControllerState>(c.to), c.factor));
    ASSERT_NE(result, nullptr) << c.name;
    // The loop below visits only expected keys, so the size check is what catches a surplus one
    // such as zeta.
    ASSERT_EQ(result->GetPoints().size(), c.expected.size()) << c.name;
    for (const auto& [key, point] : c.expected) {
      ASSERT_EQ(result->GetPoints().count(key), 1u) << c.name << " " << key;
      EXPECT_EQ(result->GetPoints().at(key).type, point.type) << c.name << " " << key;
      // The points are compared directly because IsEqual ignores distance: (1, 0, 0) and (2, 0, 0)
      // would pass as the same state.
      EXPECT_EQ(result->GetPoints().at(key).point, point.point) << c.name << " " << key;
    }
  }
}

// From factor 1.0 upwards the result equals the target, with no extrapolation beyond it. The
// target is empty on purpose: blending by key would have kept both points of the source.
TEST(SpatialControllerStateTest, InterpolationReachesTheTargetItself) {
  const SpatialControllerState from(kPair);
  const auto target = std::make_shared<const SpatialControllerState>(Points{});
  for (const double factor : {1.0, 1.5, 100.0}) {
    EXPECT_TRUE(from.Interpolate(target, factor)->IsEqual(target)) << factor;
  }
  const std::string refused =
      "invalid_argument: virtual std::shared_ptr<ZqSceneState> SpatialControllerState::Interpolate("
      "std::shared_ptr<const ZqSceneState>, double) const the target is not a SpatialControllerState";
  // Null and a foreign class are refused with the same text. The factor is below 1, so a real
  // blend is asked for.
  EXPECT_EQ(ZqThrownText([&] { from.Interpolate(nullptr, 0.5); }), refused);
  EXPECT_EQ(ZqThrownText([&] { from.Interpolate(std::make_shared<ImpostorState>(), 0.5); }), refused);
}

// The form is a single "controllables" key over a list with one entry per point key, each holding
// "type" and a "point" of x, y and z as doubles.
TEST(SpatialControllerStateTest, WritesItsKeyValueForm) {
  const ZqKeyValueList expected(
      "controllables",
      ZqValue(ZqKeyValueList{
          ZqKeyValuePair("main",
                         ZqValue(ZqKeyValueList{
                             ZqKeyValuePair("type", ZqValue("AutoNoiseCancelling")),
                             ZqKeyValuePair("point", ZqValue(ZqKeyValueList{ZqKeyValuePair("x", ZqValue(0.0)),
                                                                            ZqKeyValuePair("y", ZqValue(0.0)),
                                                                            ZqKeyValuePair("z", ZqValue(2.0))}))})),
          ZqKeyValuePair("reference",
                         ZqValue(ZqKeyValueList{
                             ZqKeyValuePair("type", ZqValue("NoiseReferenceNoise")),
                             ZqKeyValuePair("point", ZqValue(ZqKeyValueList{ZqKeyValuePair("x", ZqValue(1.0)),
                                                                            ZqKeyValuePair("y", ZqValue(0.0)),
                                                                            ZqKeyValuePair("z", ZqValue(0.0))}))}))}));
  EXPECT_EQ(SpatialControllerState(kPair).AsList(), expected);
  // The outer key is written even with no points, since CreateState throws when "controllables" is
  // absent.
  EXPECT_EQ(SpatialControllerState({}).AsList(), ZqKeyValueList("controllables", ZqValue(ZqKeyValueList())));
}

TEST(SpatialControllerStateTest, ReadsBackThroughTheRegistry) {
  auto& registry = ZqSceneStateRegistry::GetInstance();
  // Nothing in this test registers the type, so it has to be known to the registry already. The
  // assertion stops here if it is not, before a state is requested by name.
  ASSERT_TRUE(registry.HasSceneState("SpatialControllerState"));
  // The last row mixes very small and large floats that have no short decimal form, to show that
  // widening to double and narrowing back loses nothing.
  const Points cases[] = {
      {},
      kPair,
      {{"main", {"RegularSteering", Point(0.1f, -1e-7f, 123456.789f)}}},
  };
  for (const auto& points : cases) {
    const SpatialControllerState original(points);
    const auto read = std::dynamic_pointer_cast<const SpatialControllerState>(
        registry.CreateSceneState("SpatialControllerState", original.AsList()));
    ASSERT_NE(read, nullptr) << original.ToString();
    EXPECT_TRUE(read->IsEqual(original)) << original.ToString();
    // IsEqual alone would accept a changed distance or a tiny turn, so the printed digits are
    // compared as well.
    EXPECT_EQ(read->ToString(), original.ToString());
  }
}

TEST(SpatialControllerStateTest, RefusesMalformedKeyValueForms) {
  const ZqValue point(ZqKeyValueList{ZqKeyValuePair("x", ZqValue(1.0)), ZqKeyValuePair("y", ZqValue(2.0)),
                                     ZqKeyValuePair("z", ZqValue(3.0))});
  const ZqValue pointWithoutZ(ZqKeyValueList{ZqKeyValuePair("x", ZqValue(1.0)), ZqKeyValuePair("y", ZqValue(2.0))});
  // Builds a full, correctly nested list around one "main" entry, so that a row can spoil just the
  // type or just the point.
  auto entry = [](ZqValue type, ZqValue at) {
    return ZqKeyValueList(
        "controllables",
        ZqValue(ZqKeyValueList("main", ZqValue(ZqKeyValueList{ZqKeyValuePair("type", std::move(type)),
                                                              ZqKeyValuePair("point", std::move(at))}))));
  };
  struct Case {
    const char* name;
    ZqKeyValueList list;
    std::string thrownStart;
  };
  // The rows break the form at successive depths: the outer key, its value, the entry, the type,
  // then the point and its z.
  const Case cases[] = {
      {"no controllables", ZqKeyValueList("points", ZqValue(ZqKeyValueList())),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: controllables"},
      {"controllables not a list", ZqKeyValueList("controllables", ZqValue("main")),
       "runtime_error: ZqValue trying to get "},
      {"entry not a list", ZqKeyValueList("controllables", ZqValue(ZqKeyValueList("main", ZqValue(1.0)))),
       "runtime_error: ZqValue trying to get "},
      {"type not a text", entry(ZqValue(0.0), point), "runtime_error: ZqValue trying to get "},
      {"point without z", entry(ZqValue("RegularSteering"), pointWithoutZ),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: z"},
      {"no point",
       ZqKeyValueList("controllables", ZqValue(ZqKeyValueList("main", ZqValue(ZqKeyValueList("type", ZqValue("x")))))),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: point"},
  };
  for (const auto& c : cases) {
    const std::string thrown = ZqThrownText([&] { SpatialControllerState::CreateState(c.list); });
    // Only the start is compared, as the expected texts for wrong value kinds stop partway. If the
    // thrown text is shorter, substr returns what there is and the comparison fails normally.
    EXPECT_EQ(thrown.substr(0, c.thrownStart.size()), c.thrownStart) << c.name << ": " << thrown;
  }
  // The same helper with sound parts is accepted, which shows that the failures above come from
  // the spoiled part and not from the way the list is built.
  const auto good = std::dynamic_pointer_cast<SpatialControllerState>(
      SpatialControllerState::CreateState(entry(ZqValue("RegularSteering"), point)));
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->GetPoints().at("main").point, Point(1, 2, 3));
}

}  // namespace

}  // namespace spatial_controller_state_test
