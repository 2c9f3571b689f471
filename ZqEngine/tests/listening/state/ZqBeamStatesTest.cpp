#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/listening/state/ZqBeamTypes.h>
#include <core/listening/state/ZqProcessingBeamConfigState.h>
#include <core/listening/state/ZqProcessingBeamEqualizerState.h>
#include <core/listening/state/ZqProcessingBeamNoiseSuppressionState.h>
#include <core/listening/state/ZqProcessingBeamOutputState.h>
#include <core/scene/ZqSceneStateRegistry.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "scene/ZqSharedState.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using Usage = BeamformingConfiguration::ConfigMainUsage;

std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& pair : list) {
    keys.push_back(pair.Key());
  }
  return keys;
}

// Reads the state back from its list through the registry, by its type name.
std::shared_ptr<ZqSceneState> ThroughRegistry(const ZqSceneState& state) {
  return ZqSceneStateRegistry::GetInstance().CreateSceneState(state.GetStateType(), state.AsList());
}

std::shared_ptr<ParametricEqualizerConfig> Equalizer(double highpassHz, bool highpassOn, double peakGainDb) {
  auto config = ParametricEqualizerConfig::Create();
  config->GetHighpassFilter()->SetCutoffFrequency(highpassHz);
  config->GetHighpassFilter()->SetEnabled(highpassOn);
  auto peak = std::make_shared<EqPeakFilter>(1000.0);
  peak->SetGain(peakGainDb);
  peak->SetQ(0.7);
  config->AddPassbandFilter(peak);
  auto off = std::make_shared<EqPeakFilter>(4000.0);
  off->SetGain(-3.0);
  off->SetQ(2.0);
  off->SetEnabled(false);
  config->AddPassbandFilter(off);
  return config;
}

TEST(ZqBeamTypesTest, TextsAndDescriptionsOfEveryType) {
  struct Case {
    int32_t value;
    const char* text;
    const char* description;
  };
  const Case cases[] = {{0, "DAS", "Regular"},
                        {1, "ANC", "Adaptive noise cancelling"},
                        {2, "AEB", "Noise cancelling with noise beam"},
                        {3, "SM", "Solo microphone"},
                        {4, "STEREO", "Stereo microphone"},
                        {5, "OB", "Omni beam"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto type = static_cast<ZqBeamTypes::BeamformerType>(c.value);
    EXPECT_EQ(ZqBeamTypes::GetBeamformerTypeString(type), std::string(c.text));
    EXPECT_EQ(ZqBeamTypes::GetBeamformerTypeDescription(type), c.description);
    EXPECT_EQ(ZqBeamTypes::GetBeamformerTypeFromString(c.text), type);
  }
  for (const int32_t value : {-1, 6, 1000}) {
    const auto type = static_cast<ZqBeamTypes::BeamformerType>(value);
    EXPECT_FALSE(ZqBeamTypes::GetBeamformerTypeString(type).has_value()) << value;
    EXPECT_EQ(ZqBeamTypes::GetBeamformerTypeDescription(type), "") << value;
  }
  for (const char* text : {"das", "Stereo", "", " DAS", "DAS "}) {
    EXPECT_FALSE(ZqBeamTypes::GetBeamformerTypeFromString(text).has_value()) << text;
  }
}

TEST(ZqBeamStatesTest, EveryTypeIsRegisteredUnderItsName) {
  auto& registry = ZqSceneStateRegistry::GetInstance();
  for (const char* name : {"ZqProcessingBeamConfigState", "ZqProcessingBeamOutputState",
                           "ZqProcessingBeamEqualizerState", "ZqProcessingBeamNoiseSuppressionState"}) {
    EXPECT_TRUE(registry.HasSceneState(name)) << name;
  }
}

TEST(ZqBeamStatesTest, EveryStateReadsBackEqualFromItsListAndThroughTheRegistry) {
  const std::vector<std::shared_ptr<ZqSceneState>> states = {
      std::make_shared<ZqProcessingBeamConfigState>(ZqBeamTypes::AEB, "narrow", Usage::NarrowbandPlotting),
      std::make_shared<ZqProcessingBeamConfigState>(ZqBeamTypes::SM, "", Usage::Unknown),
      std::make_shared<ZqProcessingBeamOutputState>(-6.5f, 0.25f, false, true, true),
      std::make_shared<ZqProcessingBeamOutputState>(3.0f, -1.0f, true, false, false),
      std::make_shared<ZqProcessingBeamEqualizerState>(Equalizer(120.0, true, 4.5)),
      std::make_shared<ZqProcessingBeamNoiseSuppressionState>(true, 0.75f, 180.0f, true),
      std::make_shared<ZqProcessingBeamNoiseSuppressionState>(false, 0.0f, 50.5f, false),
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state->GetStateType() + ": " + state->ToString());
    const auto read = ThroughRegistry(*state);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetStateType(), state->GetStateType());
    EXPECT_TRUE(read->IsEqual(state));
    EXPECT_TRUE(state->IsEqual(read));
    EXPECT_EQ(ZqValue(read->AsList()), ZqValue(state->AsList()));
  }
}

TEST(ZqBeamStatesTest, ListsHoldTheKeysInTheirOrder) {
  EXPECT_EQ(Keys(ZqProcessingBeamConfigState(ZqBeamTypes::DAS, "x", Usage::HighQualityAudio).AsList()),
            (std::vector<std::string>{"type", "beamformerConfigName", "beamformerConfigMainUsage"}));
  EXPECT_EQ(Keys(ZqProcessingBeamOutputState(0, 0, false, false, false).AsList()),
            (std::vector<std::string>{"gainInDb", "pan", "muted", "solo", "phaseInvert"}));
  EXPECT_EQ(
      Keys(ZqProcessingBeamNoiseSuppressionState(true, 0.5f, 100.0f, false).AsList()),
      (std::vector<std::string>{"enabled", "noiseSuppressionFactor", "highpassFrequency", "highpassFilterEnabled"}));
  EXPECT_EQ(
      Keys(ZqProcessingBeamEqualizerState(Equalizer(20.0, false, 0.0)).AsList()),
      (std::vector<std::string>{"formatVersion", "enabled", "lowpassFilter", "highpassFilter", "passbandFilters"}));
}

TEST(ZqBeamStatesTest, ConfigStateFillsDefaultsAndWritesTheCanonicalUsage) {
  const ZqProcessingBeamConfigState state(ZqKeyValueList("type", ZqValue("OB")));
  EXPECT_EQ(state.GetBeamformerType(), ZqBeamTypes::OB);
  EXPECT_EQ(state.GetConfigName(), "highQualityListening");
  EXPECT_EQ(state.GetConfigMainUsage(), Usage::HighQualityAudio);
  const ZqKeyValueList list = state.AsList();
  EXPECT_EQ(list.Get("type").GetString(), "OB");
  EXPECT_EQ(list.Get("beamformerConfigName").GetString(), "highQualityListening");
  EXPECT_EQ(list.Get("beamformerConfigMainUsage").GetString(),
            BeamformingConfiguration::GetConfigMainUsageString(Usage::HighQualityAudio));

  const ZqProcessingBeamConfigState solo(ZqBeamTypes::SM, "", Usage::Unknown);
  EXPECT_EQ(solo.AsList().Get("beamformerConfigName").GetString(), "");
  EXPECT_EQ(solo.ToString(), "Spatial processing type: Solo microphone, Configuration: unknown");
  EXPECT_EQ(ZqProcessingBeamConfigState(ZqBeamTypes::DAS, "a", Usage::NarrowbandPlotting).ToString(),
            "Spatial processing type: Regular, Configuration: narrowband-plotting");
  EXPECT_EQ(ZqProcessingBeamConfigState(static_cast<ZqBeamTypes::BeamformerType>(9), "a", Usage::Unknown).ToString(),
            "Spatial processing type: , Configuration: unknown");
}

TEST(ZqBeamStatesTest, ConfigStateRefusesBadLists) {
  const std::string ctor = "ZqProcessingBeamConfigState::ZqProcessingBeamConfigState(const ZqKeyValueList &)";
  struct Case {
    const char* name;
    ZqKeyValueList list;
    std::string thrown;
  };
  const std::vector<Case> cases = {
      {"no type", ZqKeyValueList("beamformerConfigName", ZqValue("x")),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: type"},
      {"lower case", ZqKeyValueList("type", ZqValue("das")), "invalid_argument: " + ctor + " Invalid beam type das"},
      {"mixed case", ZqKeyValueList("type", ZqValue("Stereo")),
       "invalid_argument: " + ctor + " Invalid beam type Stereo"},
      {"number", ZqKeyValueList("type", ZqValue(1)), "runtime_error: ZqValue trying to get Number as String"},
      {"unknown usage read before the type",
       ZqKeyValueList{{"type", ZqValue("das")}, {"beamformerConfigMainUsage", ZqValue("loud")}},
       "invalid_argument: static BeamformingConfiguration::ConfigMainUsage "
       "BeamformingConfiguration::GetConfigMainUsageFromString(std::string) Invalid beamformer config main usage loud"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { ZqProcessingBeamConfigState::CreateState(c.list); }), c.thrown) << c.name;
  }
  EXPECT_EQ(ZqThrownText([] {
              ZqProcessingBeamConfigState(static_cast<ZqBeamTypes::BeamformerType>(6), "x", Usage::Unknown).AsList();
            }),
            "invalid_argument: virtual ZqKeyValueList ZqProcessingBeamConfigState::AsList() const Invalid beam type 6");
}

TEST(ZqBeamStatesTest, EqualityFollowsEachTypesRules) {
  using Config = ZqProcessingBeamConfigState;
  using Output = ZqProcessingBeamOutputState;
  using Noise = ZqProcessingBeamNoiseSuppressionState;
  using Eq = ZqProcessingBeamEqualizerState;
  struct Case {
    const char* name;
    std::shared_ptr<ZqSceneState> a;
    std::shared_ptr<ZqSceneState> b;
    bool equal;
  };
  const Case cases[] = {
      {"config same", std::make_shared<Config>(ZqBeamTypes::DAS, "n", Usage::HighQualityAudio),
       std::make_shared<Config>(ZqBeamTypes::DAS, "n", Usage::HighQualityAudio), true},
      {"config type", std::make_shared<Config>(ZqBeamTypes::DAS, "n", Usage::HighQualityAudio),
       std::make_shared<Config>(ZqBeamTypes::OB, "n", Usage::HighQualityAudio), false},
      {"config name", std::make_shared<Config>(ZqBeamTypes::DAS, "n", Usage::HighQualityAudio),
       std::make_shared<Config>(ZqBeamTypes::DAS, "m", Usage::HighQualityAudio), false},
      {"config usage", std::make_shared<Config>(ZqBeamTypes::DAS, "n", Usage::HighQualityAudio),
       std::make_shared<Config>(ZqBeamTypes::DAS, "n", Usage::SimpleLiveAudio), false},
      {"output gain ignored", std::make_shared<Output>(0.0f, 0.5f, false, false, false),
       std::make_shared<Output>(-6.0f, 0.5f, false, false, false), true},
      {"output pan within 0.01", std::make_shared<Output>(0.0f, 0.5f, false, false, false),
       std::make_shared<Output>(0.0f, 0.505f, false, false, false), true},
      {"output pan beyond 0.01", std::make_shared<Output>(0.0f, 0.5f, false, false, false),
       std::make_shared<Output>(0.0f, 0.52f, false, false, false), false},
      {"output muted", std::make_shared<Output>(0.0f, 0.5f, false, false, false),
       std::make_shared<Output>(0.0f, 0.5f, true, false, false), false},
      {"output solo", std::make_shared<Output>(0.0f, 0.5f, false, false, false),
       std::make_shared<Output>(0.0f, 0.5f, false, true, false), false},
      {"output phase", std::make_shared<Output>(0.0f, 0.5f, false, false, false),
       std::make_shared<Output>(0.0f, 0.5f, false, false, true), false},
      {"noise enabled ignored", std::make_shared<Noise>(true, 0.5f, 100.0f, true),
       std::make_shared<Noise>(false, 0.5f, 100.0f, true), true},
      {"noise factor", std::make_shared<Noise>(true, 0.5f, 100.0f, true),
       std::make_shared<Noise>(true, 0.6f, 100.0f, true), false},
      {"noise frequency", std::make_shared<Noise>(true, 0.5f, 100.0f, true),
       std::make_shared<Noise>(true, 0.5f, 101.0f, true), false},
      {"noise high-pass switch", std::make_shared<Noise>(true, 0.5f, 100.0f, true),
       std::make_shared<Noise>(true, 0.5f, 100.0f, false), false},
      {"equalizer same content", std::make_shared<Eq>(Equalizer(100.0, true, 3.0)),
       std::make_shared<Eq>(Equalizer(100.0, true, 3.0)), true},
      {"equalizer high-pass frequency", std::make_shared<Eq>(Equalizer(100.0, true, 3.0)),
       std::make_shared<Eq>(Equalizer(101.0, true, 3.0)), false},
      {"equalizer high-pass switch", std::make_shared<Eq>(Equalizer(100.0, true, 3.0)),
       std::make_shared<Eq>(Equalizer(100.0, false, 3.0)), false},
      {"equalizer passband gain", std::make_shared<Eq>(Equalizer(100.0, true, 3.0)),
       std::make_shared<Eq>(Equalizer(100.0, true, 3.5)), false},
      {"config against output", std::make_shared<Config>(ZqBeamTypes::DAS, "n", Usage::HighQualityAudio),
       std::make_shared<Output>(0.0f, 0.5f, false, false, false), false},
      {"noise against equalizer", std::make_shared<Noise>(true, 0.5f, 100.0f, true),
       std::make_shared<Eq>(Equalizer(100.0, true, 3.0)), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a->IsEqual(c.b), c.equal) << c.name;
    EXPECT_EQ(c.b->IsEqual(c.a), c.equal) << c.name << " (reversed)";
  }
}

TEST(ZqBeamStatesTest, EqualizerStateKeepsItsOwnCopy) {
  auto config = Equalizer(100.0, true, 3.0);
  const ZqProcessingBeamEqualizerState state(config);
  const ZqProcessingBeamEqualizerState before(config);
  config->GetHighpassFilter()->SetCutoffFrequency(500.0);
  config->SetEnabled(false);
  EXPECT_NE(state.GetConfig(), config);
  EXPECT_NEAR(state.GetConfig()->GetHighpassFilter()->GetCutoffFrequency(), 100.0, 1e-9);
  EXPECT_TRUE(state.GetConfig()->IsEnabled());
  EXPECT_TRUE(state.IsEqual(ZqSharedState(before)));
  EXPECT_FALSE(state.IsEqual(ZqSharedState(ZqProcessingBeamEqualizerState(config))));
  EXPECT_EQ(state.ToString(), state.GetConfig()->GetDescription());
  EXPECT_EQ(ZqThrownText([] { ZqProcessingBeamEqualizerState(nullptr); }),
            "invalid_argument: ZqProcessingBeamEqualizerState::ZqProcessingBeamEqualizerState(std::shared_ptr<const "
            "ParametricEqualizerConfig>) No equalizer configuration");
}

TEST(ZqBeamStatesTest, OutputStateDescriptions) {
  struct Case {
    ZqProcessingBeamOutputState state;
    std::string text;
  };
  const Case cases[] = {
      {{0.0f, 0.25f, false, false, true}, "Processing channel parameters: Volume: 0 dB, Pan: 0.25, PhaseInverted"},
      {{-6.5f, -1.0f, false, true, false}, "Processing channel parameters: Volume: -6.5 dB, Pan: -1"},
      {{1.0f / 3.0f, 0.0f, false, false, false}, "Processing channel parameters: Volume: 0.333333 dB, Pan: 0"},
      {{-6.5f, 0.5f, true, false, true}, "Processing channel parameters: Muted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.state.ToString(), c.text);
  }
}

TEST(ZqBeamStatesTest, OutputStateInterpolatesGainAndPanAndTakesFlagsAtTheEnd) {
  const auto from = std::make_shared<ZqProcessingBeamOutputState>(-10.0f, 0.0f, false, false, false);
  const auto to = std::make_shared<ZqProcessingBeamOutputState>(0.0f, 1.0f, true, true, true);
  struct Case {
    double fraction;
    float gain;
    float pan;
    bool flags;
  };
  const Case cases[] = {{0.0, -10.0f, 0.0f, false}, {0.5, -5.0f, 0.5f, false}, {0.99, -0.1f, 0.99f, false},
                        {1.0, 0.0f, 1.0f, true},    {1.5, 5.0f, 1.5f, true},   {-0.5, -15.0f, -0.5f, false}};
  EXPECT_TRUE(from->SupportsInterpolation());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    const auto mid = from->Interpolate(to, c.fraction);
    const auto* output = dynamic_cast<const ZqProcessingBeamOutputState*>(mid.get());
    ASSERT_NE(output, nullptr);
    EXPECT_FLOAT_EQ(output->GetGainDb(), c.gain);
    EXPECT_FLOAT_EQ(output->GetPan(), c.pan);
    EXPECT_EQ(output->IsMuted(), c.flags);
    EXPECT_EQ(output->IsSolo(), c.flags);
    EXPECT_EQ(output->IsPhaseInverted(), c.flags);
  }
  EXPECT_EQ(ZqThrownText([&] { from->Interpolate(nullptr, 0.5); }).rfind("invalid_argument: ", 0), 0u);
  const auto other = std::make_shared<ZqProcessingBeamNoiseSuppressionState>(true, 0.5f, 1.0f, true);
  EXPECT_EQ(ZqThrownText([&] { from->Interpolate(other, 0.5); }).rfind("invalid_argument: ", 0), 0u);
}

TEST(ZqBeamStatesTest, OnlyTheOutputStateInterpolates) {
  const std::vector<std::shared_ptr<ZqSceneState>> states = {
      std::make_shared<ZqProcessingBeamConfigState>(ZqBeamTypes::DAS, "n", Usage::HighQualityAudio),
      std::make_shared<ZqProcessingBeamEqualizerState>(Equalizer(100.0, true, 3.0)),
      std::make_shared<ZqProcessingBeamNoiseSuppressionState>(true, 0.5f, 100.0f, true),
  };
  for (const auto& state : states) {
    EXPECT_FALSE(state->SupportsInterpolation()) << state->GetStateType();
    EXPECT_EQ(ZqThrownText([&] { state->Interpolate(state, 0.5); }),
              "runtime_error: " + state->GetStateType() + " instance cannot be interpolated.");
  }
}

TEST(ZqBeamStatesTest, OutputAndNoiseStatesRefuseBadLists) {
  const ZqKeyValueList output = ZqProcessingBeamOutputState(-3.0f, 0.5f, false, true, false).AsList();
  for (const auto& pair : output) {
    ZqKeyValueList missing;
    for (const auto& kept : output) {
      if (kept.Key() != pair.Key()) missing.Add(kept);
    }
    EXPECT_EQ(ZqThrownText([&] { ZqProcessingBeamOutputState::CreateState(missing); }),
              "invalid_argument: ZqKeyValueList::Get() Invalid key: " + pair.Key());
  }
  const ZqKeyValueList noise = ZqProcessingBeamNoiseSuppressionState(true, 0.5f, 100.0f, true).AsList();
  for (const auto& pair : noise) {
    ZqKeyValueList missing;
    for (const auto& kept : noise) {
      if (kept.Key() != pair.Key()) missing.Add(kept);
    }
    EXPECT_EQ(ZqThrownText([&] { ZqProcessingBeamNoiseSuppressionState::CreateState(missing); }),
              "invalid_argument: ZqKeyValueList::Get() Invalid key: " + pair.Key());
  }
  ZqKeyValueList textGain = output;
  textGain.AddOrOverwrite({"gainInDb", ZqValue(ZqKeyValueList())});
  EXPECT_NE(ZqThrownText([&] { ZqProcessingBeamOutputState::CreateState(textGain); }), "(nothing thrown)");
}

TEST(ZqBeamStatesTest, NoiseSuppressionFactorMustLieBetweenZeroAndOne) {
  struct Case {
    double factor;
    std::string thrown;
  };
  const Case cases[] = {
      {0.0, "(nothing thrown)"},
      {1.0, "(nothing thrown)"},
      {0.5, "(nothing thrown)"},
      {1.0001, "invalid_argument: Value is greater upper bound."},
      {-0.1, "invalid_argument: Value is less than lower bound."},
      {-1e-9, "invalid_argument: Value is less than lower bound."},
      {std::nan(""), "invalid_argument: Value is not a number."},
  };
  for (const Case& c : cases) {
    ZqKeyValueList list = ZqProcessingBeamNoiseSuppressionState(true, 0.5f, 100.0f, true).AsList();
    list.AddOrOverwrite({"noiseSuppressionFactor", ZqValue(c.factor)});
    EXPECT_EQ(ZqThrownText([&] { ZqProcessingBeamNoiseSuppressionState::CreateState(list); }), c.thrown) << c.factor;
    EXPECT_EQ(ZqThrownText([&] { ZqProcessingBeamNoiseSuppressionState::CheckFactor(c.factor); }), c.thrown)
        << c.factor;
  }
  EXPECT_EQ(ZqProcessingBeamNoiseSuppressionState(true, 0.5f, 100.0f, true).ToString(),
            "Settings related to Noise Suppression.");
}

TEST(ZqBeamStatesTest, EqualizerStateRefusesWhatTheConfigurationRefuses) {
  ZqKeyValueList list = ZqProcessingBeamEqualizerState(Equalizer(100.0, true, 3.0)).AsList();
  ZqKeyValueList newer = list;
  newer.AddOrOverwrite({"formatVersion", ZqValue("2.0")});
  EXPECT_EQ(ZqThrownText([&] { ZqProcessingBeamEqualizerState::CreateState(newer); }),
            "invalid_argument: void ParametricEqualizerConfig::FromList(const ZqKeyValueList &)Unsupported format "
            "version 2.0");
  ZqKeyValueList noPassband;
  for (const auto& pair : list) {
    if (pair.Key() != "passbandFilters") noPassband.Add(pair);
  }
  EXPECT_EQ(ZqThrownText([&] { ZqProcessingBeamEqualizerState::CreateState(noPassband); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: passbandFilters");
}

}  // namespace
