/*
 * Checks the speedup and temperature scene states as plain values, without building a graph. A
 * state is made by type name through the registry from a list with one key, written back to a list
 * and compared with a second state made from that list. The other tests cover missing keys,
 * factors that are refused, and equality across types.
 */
#include <core/scene/ZqSceneStateRegistry.h>
#include <core/signalpath/ZqSpatialProcessingGraphState.h>
#include <core/signalpath/ZqTemperatureState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include "scene/ZqSharedState.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace zq_spatial_processing_graph_state_test {

namespace {

// A list with a single numeric entry, the form in which both states are stored.
ZqKeyValueList ListOf(const std::string& key, double value) {
  return ZqKeyValueList().Add(ZqKeyValuePair(key, ZqValue(value)));
}

TEST(ZqSpatialProcessingGraphStateTest, BothTypesAreRegisteredAndReadBackFromTheirLists) {
  struct Case {
    std::string type;
    std::string key;
    double value;
    std::string text;
  };
  // The two texts are formatted differently: speedup drops trailing zeros (2.0 gives "2"), while
  // temperature shows six decimals (21.5 gives "21.500000").
  const Case cases[] = {
      {"ZqSpatialProcessingGraphState", "speedupFactor", 1.5, "Speedup factor: 1.5"},
      {"ZqSpatialProcessingGraphState", "speedupFactor", 2.0, "Speedup factor: 2"},
      {"ZqSpatialProcessingGraphState", "speedupFactor", 1.0 / 3.0, "Speedup factor: 0.333333"},
      {"ZqTemperatureState", "temperature", 21.5, "Temperature: 21.500000"},
      {"ZqTemperatureState", "temperature", -3.25, "Temperature: -3.250000"},
  };
  auto& registry = ZqSceneStateRegistry::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.value));
    ASSERT_TRUE(registry.HasSceneState(c.type));
    const auto state = registry.CreateSceneState(c.type, ListOf(c.key, c.value));
    EXPECT_EQ(state->GetStateType(), c.type);
    EXPECT_EQ(state->ToString(), c.text);
    EXPECT_FALSE(state->SupportsInterpolation());
    const ZqKeyValueList list = state->AsList();
    EXPECT_EQ(list.Size(), 1u);
    // Compared exactly: 1.0 / 3.0 is shortened in the text but must come back from the list in
    // full precision.
    EXPECT_EQ(list.Get(c.key).ConvertToDouble(), c.value);
    EXPECT_TRUE(registry.CreateSceneState(c.type, list)->IsEqual(state));
    // Throws even for a state paired with itself, in line with SupportsInterpolation() being
    // false.
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { state->Interpolate(state, 0.5); }),
              c.type + " instance cannot be interpolated.");
  }
}

TEST(ZqSpatialProcessingGraphStateTest, MissingSpeedupReadsAsOneAndMissingTemperatureFails) {
  // CreateState returns the base type, so the cast is needed to read the factor.
  EXPECT_EQ(std::static_pointer_cast<ZqSpatialProcessingGraphState>(
                ZqSpatialProcessingGraphState::CreateState(ZqKeyValueList()))
                ->GetSpeedupFactor(),
            1.0);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { ZqTemperatureState::CreateState(ZqKeyValueList()); }),
            "ZqKeyValueList::Get() Invalid key: temperature");
}

// A stored factor that is no playing rate would stop the audio clock: the scene's state is refused.
TEST(ZqSpatialProcessingGraphStateTest, ASpeedupThatIsNoPositiveRateIsRefused) {
  // Infinity is greater than zero, and NaN makes every ordered comparison false, so a test for
  // "factor <= 0" alone would let both through.
  for (const double factor : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                  [&] { ZqSpatialProcessingGraphState::CreateState(ListOf("speedupFactor", factor)); }),
              "ZqSpatialProcessingGraphState: the speedupFactor " + ZqValue(factor).ConvertToString() +
                  " is not a positive number")
        << factor;
  }
}

TEST(ZqSpatialProcessingGraphStateTest, EqualityNeedsTheSameTypeAndValue) {
  const ZqSpatialProcessingGraphState speedup(2.0);
  struct Case {
    std::shared_ptr<ZqSceneState> other;
    bool equal;
  };
  // The last row holds the same number in the other type: equal values are not enough.
  const Case cases[] = {
      {std::make_shared<ZqSpatialProcessingGraphState>(2.0), true},
      {std::make_shared<ZqSpatialProcessingGraphState>(2.5), false},
      {std::make_shared<ZqTemperatureState>(2.0), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(speedup.IsEqual(cases[i].other), cases[i].equal);
    // Asked the other way round too, since equality has to be symmetric.
    EXPECT_EQ(cases[i].other->IsEqual(ZqSharedState(speedup)), cases[i].equal);
  }
  EXPECT_TRUE(ZqTemperatureState(20.0).IsEqual(ZqSharedState(ZqTemperatureState(20.0))));
  EXPECT_FALSE(ZqTemperatureState(20.0).IsEqual(ZqSharedState(ZqTemperatureState(20.5))));
}

}  // namespace

}  // namespace zq_spatial_processing_graph_state_test
