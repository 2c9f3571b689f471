/*
 * Checks that a map from beam keys to colours survives being written as a key-value list and read
 * back, both through the scene state registry by type name and through the class's own factory.
 * Written states are compared with the ones read back by IsEqual, which takes a shared state, so
 * ZqSharedState wraps the local ones first. Broken lists and interpolation are checked by the
 * exact text of the exception they throw.
 */
#include <core/view/beam/ZqBeamColorState.h>

#include <core/scene/ZqSceneStateRegistry.h>
#include <core/scene/ZqVideoLayoutState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include "scene/ZqSharedState.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_beam_color_state_test {

namespace {

// The parameters are doubles, so whole numbers at a call, such as the 1 and 0 below, are converted
// before the list stores them.
ZqKeyValueList Components(double red, double green, double blue, double alpha) {
  return ZqKeyValueList{{"red", red}, {"green", green}, {"blue", blue}, {"alpha", alpha}};
}

TEST(ZqBeamColorStateTest, ComesBackFromTheRegistryAsItWasWritten) {
  // The keys are given as b, then a, so the order a, b found in the list comes from sorting and
  // not from the order of entry.
  const ZqBeamColorState state({{"b", ZqColor(0.25f, 0.5f, 0.75f, 1.0f)}, {"a", ZqColor(0x3EAED7FF)}});
  const ZqKeyValueList list = state.AsList();
  const ZqKeyValueList& allocation = list.Get("colorAllocation").GetKeyValueList();
  std::vector<std::string> keys;
  for (const ZqKeyValuePair& entry : allocation) keys.push_back(entry.Key());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"})) << "in key order";
  EXPECT_DOUBLE_EQ(allocation.Get("b").GetKeyValueList().Get("blue").GetDouble(), 0.75);

  const std::shared_ptr<ZqSceneState> back =
      ZqSceneStateRegistry::GetInstance().CreateSceneState("ZqBeamColorState", list);
  EXPECT_EQ(back->GetStateType(), "ZqBeamColorState");
  EXPECT_TRUE(back->IsEqual(ZqSharedState(state)));
  EXPECT_EQ(back->As<ZqBeamColorState>().GetColorAllocation().at("a"), ZqColor(0x3EAED7FF));
  EXPECT_EQ(back->ToString(), "2 beam colours");
}

TEST(ZqBeamColorStateTest, AnEmptyAllocationIsAnEmptyListAndEqualsAnother) {
  const ZqBeamColorState empty(ZqBeamColorState::ColorAllocation{});
  const ZqKeyValueList list = empty.AsList();
  // The key has to be present even for an empty map, because reading a list without it throws, as
  // the last test shows.
  ASSERT_TRUE(list.HasKey("colorAllocation"));
  EXPECT_TRUE(list.Get("colorAllocation").GetKeyValueList().IsEmpty());
  const auto back = ZqBeamColorState::CreateState(list);
  EXPECT_TRUE(back->As<ZqBeamColorState>().GetColorAllocation().empty());
  EXPECT_TRUE(back->IsEqual(ZqSharedState(empty)));
}

TEST(ZqBeamColorStateTest, EqualOnlyWithTheSameKeysAndColours) {
  const ZqBeamColorState state({{"a", ZqColor(1.0f, 0.0f, 0.0f, 1.0f)}});
  struct Case {
    const char* name;
    ZqBeamColorState::ColorAllocation allocation;
    bool equal;
  };
  // Each unequal row changes one thing. The last keeps the state's own entry and adds another, so
  // a comparison that merely looked up the state's keys in the other map would wrongly call them
  // equal.
  const Case cases[] = {
      {"same", {{"a", ZqColor(1.0f, 0.0f, 0.0f, 1.0f)}}, true},
      {"other key", {{"b", ZqColor(1.0f, 0.0f, 0.0f, 1.0f)}}, false},
      {"other alpha", {{"a", ZqColor(1.0f, 0.0f, 0.0f, 0.5f)}}, false},
      {"one more", {{"a", ZqColor(1.0f, 0.0f, 0.0f, 1.0f)}, {"b", ZqColor()}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(state.IsEqual(ZqSharedState(ZqBeamColorState(c.allocation))), c.equal) << c.name;
  }
  // A state of another type has to compare unequal, not throw.
  const ZqVideoLayoutState layout(ZqVideoLayoutState::VideoLayout_1x1, {});
  EXPECT_FALSE(state.IsEqual(ZqSharedState(layout)));
}

TEST(ZqBeamColorStateTest, RefusesListsWithoutItsKeysAndCannotBeInterpolated) {
  ZqKeyValueList noAlpha;
  // Red, green and blue are present, so the message can name only alpha: a colour without it is
  // refused, not taken as opaque.
  noAlpha.Add({"colorAllocation", ZqKeyValueList{{"a", ZqKeyValueList{{"red", 1.0}, {"green", 0.0}, {"blue", 0.0}}}}});
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ZqBeamColorState::CreateState(noAlpha); }),
            "ZqKeyValueList::Get() Invalid key: alpha");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ZqBeamColorState::CreateState(ZqKeyValueList{}); }),
            "ZqKeyValueList::Get() Invalid key: colorAllocation");
  ZqKeyValueList whole;
  whole.Add({"colorAllocation", ZqKeyValueList{{"a", Components(1, 0.5, 0, 1)}}});
  const auto state = ZqBeamColorState::CreateState(whole);
  EXPECT_FALSE(state->SupportsInterpolation());
  // Even a state interpolated with itself is refused.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { state->Interpolate(state, 0.5); }),
            "ZqBeamColorState instance cannot be interpolated.");
}

}  // namespace

}  // namespace zq_beam_color_state_test
