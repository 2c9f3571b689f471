#include <core/listening/state/AdaptiveNoiseCancellingNodeState.h>
#include <core/scene/ZqSceneStateRegistry.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include "scene/ZqSharedState.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using State = AdaptiveNoiseCancellingNodeState;
using Serialization = AdaptiveNoiseCancellingNodeStateSerialization;

const std::string kDeserialize =
    "invalid_argument: static AdaptiveNoiseCancellingNodeState "
    "AdaptiveNoiseCancellingNodeStateSerialization::Deserialize(ZqKeyValueList) Invalid ";

TEST(AdaptiveNoiseCancellingNodeStateTest, ListHoldsTheSevenKeysInOrder) {
  const ZqKeyValueList list = Serialization::Serialize(State(2, 1, 128, 0.05f, 4, 2, 1e-6f));
  std::vector<std::string> keys;
  for (const auto& pair : list) {
    keys.push_back(pair.Key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"filterType", "updateAlgorithm", "order", "stepSize", "vectors", "delay",
                                            "regularizationParameter"}));
  EXPECT_EQ(list.Get("filterType").GetInt(), 2);
  EXPECT_EQ(list.Get("order").GetInt(), 128);
  EXPECT_EQ(list.Get("stepSize").GetDouble(), static_cast<double>(0.05f));
  EXPECT_EQ(ZqValue(State(2, 1, 128, 0.05f, 4, 2, 1e-6f).AsList()), ZqValue(list));
}

TEST(AdaptiveNoiseCancellingNodeStateTest, ReadsBackEqualDirectlyAndThroughTheRegistry) {
  const State states[] = {State(2), State(0, 2, 1, 0.0f, 1, 1, 0.0f), State(1, 1, 16384, 1.0f, 32, 32, 0.5f),
                          State(7, -3, 441, 0.01f, 10, 5, 1e-10f)};
  for (const State& state : states) {
    SCOPED_TRACE(state.ToString());
    EXPECT_TRUE(Serialization::Deserialize(Serialization::Serialize(state)).IsEqual(ZqSharedState(state)));
    const auto read =
        ZqSceneStateRegistry::GetInstance().CreateSceneState("AdaptiveNoiseCancellingNodeState", state.AsList());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetStateType(), "AdaptiveNoiseCancellingNodeState");
    EXPECT_TRUE(read->IsEqual(ZqSharedState(state)));
  }
}

TEST(AdaptiveNoiseCancellingNodeStateTest, StartsWithTheFilterDefaults) {
  const State state(2);
  EXPECT_EQ(state.GetFilterType(), 2);
  EXPECT_EQ(state.GetUpdateAlgorithm(), 0);
  EXPECT_EQ(state.GetFilterOrder(), 441u);
  EXPECT_EQ(state.GetStepSize(), 0.01f);
  EXPECT_EQ(state.GetProjectionVectors(), 10u);
  EXPECT_EQ(state.GetProjectionDelay(), 5u);
  EXPECT_EQ(state.GetRegularizationParameter(), 1e-10f);
}

TEST(AdaptiveNoiseCancellingNodeStateTest, DescriptionNamesTheFilterType) {
  const std::pair<int32_t, const char*> cases[] = {{0, "Normal processing"},
                                                   {1, "Phase Invert processing"},
                                                   {2, "Adaptive noise cancelling processing"},
                                                   {3, ""},
                                                   {-1, ""}};
  for (const auto& [type, text] : cases) {
    EXPECT_EQ(State(type).ToString(), text) << type;
  }
}

TEST(AdaptiveNoiseCancellingNodeStateTest, EveryFieldTakesPartInEquality) {
  const State base(2, 0, 441, 0.01f, 10, 5, 1e-10f);
  const State changed[] = {State(1, 0, 441, 0.01f, 10, 5, 1e-10f), State(2, 1, 441, 0.01f, 10, 5, 1e-10f),
                           State(2, 0, 440, 0.01f, 10, 5, 1e-10f), State(2, 0, 441, 0.02f, 10, 5, 1e-10f),
                           State(2, 0, 441, 0.01f, 11, 5, 1e-10f), State(2, 0, 441, 0.01f, 10, 6, 1e-10f),
                           State(2, 0, 441, 0.01f, 10, 5, 1e-9f)};
  EXPECT_TRUE(base.IsEqual(ZqSharedState(State(2))));
  for (size_t i = 0; i < std::size(changed); ++i) {
    EXPECT_FALSE(base.IsEqual(ZqSharedState(changed[i]))) << "field " << i;
    EXPECT_FALSE(changed[i].IsEqual(ZqSharedState(base))) << "field " << i;
  }
}

TEST(AdaptiveNoiseCancellingNodeStateTest, DoesNotInterpolate) {
  const auto state = std::make_shared<State>(2);
  EXPECT_FALSE(state->SupportsInterpolation());
  EXPECT_EQ(ZqThrownText([&] { state->Interpolate(state, 0.5); }),
            "runtime_error: AdaptiveNoiseCancellingNodeState instance cannot be interpolated.");
}

TEST(AdaptiveNoiseCancellingNodeStateTest, RefusesMissingKeysAndValuesTheFilterCannotTake) {
  const ZqKeyValueList good = Serialization::Serialize(State(2));
  for (const auto& pair : good) {
    ZqKeyValueList missing;
    for (const auto& kept : good) {
      if (kept.Key() != pair.Key()) missing.Add(kept);
    }
    EXPECT_EQ(ZqThrownText([&] { Serialization::Deserialize(missing); }),
              "invalid_argument: ZqKeyValueList::Get() Invalid key: " + pair.Key());
  }
  struct Case {
    const char* key;
    ZqValue value;
    std::string thrown;  // empty: accepted
  };
  const Case cases[] = {
      {"order", ZqValue(0), kDeserialize + "order: 0"},
      {"order", ZqValue(-1), kDeserialize + "order: -1"},
      {"order", ZqValue(4294967296LL), kDeserialize + "order: 4294967296"},
      {"vectors", ZqValue(0), kDeserialize + "vectors: 0"},
      {"delay", ZqValue(0), kDeserialize + "delay: 0"},
      {"stepSize", ZqValue(-0.001), kDeserialize + "stepSize: -0.001"},
      {"stepSize", ZqValue(1.5), kDeserialize + "stepSize: 1.5"},
      {"stepSize", ZqValue(std::nan("")), kDeserialize + "stepSize: nan"},
      {"regularizationParameter", ZqValue(-1e-12), kDeserialize + "regularizationParameter: -9.9999999999999998e-13"},
      {"regularizationParameter", ZqValue(std::numeric_limits<double>::infinity()),
       kDeserialize + "regularizationParameter: inf"},
      {"filterType", ZqValue(2147483648LL), kDeserialize + "filterType: 2147483648"},
      {"updateAlgorithm", ZqValue(-2147483649LL), kDeserialize + "updateAlgorithm: -2147483649"},
      {"stepSize", ZqValue(0.0), ""},
      {"stepSize", ZqValue(1.0), ""},
      {"regularizationParameter", ZqValue(0.0), ""},
      // What the filter could not take: its taps, order + 1, would not fit (a damaged scene).
      {"order", ZqValue(2147483647LL), kDeserialize + "order: 2147483647"},
      {"order", ZqValue(4294967295LL), kDeserialize + "order: 4294967295"},
      {"order", ZqValue(16385), kDeserialize + "order: 16385"},
      {"vectors", ZqValue(33), kDeserialize + "vectors: 33"},
      {"delay", ZqValue(4294967295LL), kDeserialize + "delay: 4294967295"},
      {"order", ZqValue(16384), ""},
      {"vectors", ZqValue(32), ""},
      {"delay", ZqValue(32), ""},
      {"order", ZqValue("64"), ""},
  };
  for (const Case& c : cases) {
    ZqKeyValueList list = good;
    list.AddOrOverwrite({c.key, c.value});
    const std::string thrown = ZqThrownText([&] { Serialization::Deserialize(list); });
    EXPECT_EQ(thrown, c.thrown.empty() ? "(nothing thrown)" : c.thrown) << c.key << " " << c.value.ConvertToString();
  }
}

}  // namespace
