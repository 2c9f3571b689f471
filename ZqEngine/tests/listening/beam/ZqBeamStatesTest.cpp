/*
 * A beam's settings are exposed as state objects that can be read, compared, copied to another
 * beam and applied. A change made on the output node, its equaliser, the spatial controller or the
 * beam itself comes out as a signal carrying the type name of the state, and GetState takes the
 * same name. SetStates and CopyStatesFrom go the other way and write states into the live parts.
 * The tests work on beams that are set up, because a beam that is down has no states.
 */
#include <core/listening/beam/ZqBeam.h>

#include "listening/beam/ListeningBeamFixture.h"
#include "support/ZqNoiseSuppressionModelResources.h"

#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/graph/ZqProcessingBeam.h>
#include <core/listening/state/ZqProcessingBeamConfigState.h>
#include <core/listening/state/ZqProcessingBeamEqualizerState.h>
#include <core/listening/state/ZqProcessingBeamNoiseSuppressionState.h>
#include <core/listening/state/ZqProcessingBeamOutputState.h>
#include <zqf/crypto/ZqCryptoValue.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Both signals write into one list, which keeps their order relative to each other. The callbacks
// refer to the local list, so they serve this one call only.
std::vector<std::string> Record(ZqBeam& beam, const std::function<void()>& change) {
  std::vector<std::string> fired;
  auto state = beam.ConnectToStateChanged([&](const std::string& name) { fired.push_back(name); });
  auto config = beam.ConnectToBeamformerConfigurationChanged([&] { fired.push_back("config"); });
  change();
  return fired;
}

}  // namespace

TEST(ZqBeamStatesTest, AnUpBeamAnswersItsOwnStateTypes) {
  ListeningBeamFixture f;
  auto beam = f.UpBeam(ZqBeam::DAS);
  EXPECT_EQ(beam->GetStateTypes(), ZqBeam::OwnStateTypes());
  // The names are spelled out because callers use them as keys for GetState and receive them in
  // the state signal.
  EXPECT_EQ(beam->GetStateTypes(),
            (std::set<std::string>{"ZqProcessingBeamConfigState", "ZqProcessingBeamOutputState",
                                   "ZqProcessingBeamEqualizerState", "ZqProcessingBeamNoiseSuppressionState",
                                   "SpatialControllerState"}));
  // On a beam that is up the error carries the signature of ZqProcessingBeam, while a beam that is
  // down answers with that of ZqBeam.
  EXPECT_EQ(ZqThrownText([&] { beam->GetState("Nothing"); }),
            std::string("runtime_error: ") + ZqProcessingBeam::kGetStateSignature + " Unknown state type Nothing");
  // The handle has to stay alive as long as the typed reference into it is used.
  const auto config = beam->GetState("ZqProcessingBeamConfigState");
  const auto& typed = config->As<ZqProcessingBeamConfigState>();
  EXPECT_EQ(typed.GetBeamformerType(), ZqBeam::DAS);
  EXPECT_EQ(typed.GetConfigName(), beam->GetCurrentBeamformingConfiguration()->GetConfigurationName());
  EXPECT_EQ(typed.GetConfigMainUsage(), beam->GetCurrentBeamformingConfiguration()->GetConfigMainUsage());
  // A delay-and-sum beam has no solo microphone to select, so even a default element is refused
  // because of the type.
  EXPECT_EQ(ZqThrownText([&] { beam->SetSelectedSoloMicrophone(0, ArrayDescription::MicrophoneElement{}); }),
            "runtime_error: Need to set Beamformertype to single microphone first");

  beam->SetBeamformerType(ZqBeam::STEREO);
  // The state is fetched again after the switch. A stereo beam reports no beamforming
  // configuration, hence the usage Unknown.
  const auto stereo = beam->GetState("ZqProcessingBeamConfigState");
  EXPECT_EQ(stereo->As<ZqProcessingBeamConfigState>().GetBeamformerType(), ZqBeam::STEREO);
  EXPECT_EQ(stereo->As<ZqProcessingBeamConfigState>().GetConfigName(), "");
  EXPECT_EQ(stereo->As<ZqProcessingBeamConfigState>().GetConfigMainUsage(), BeamformingConfiguration::Unknown);
  beam->TerminateGraph();
}

TEST(ZqBeamStatesTest, SignalsEveryChangeWithTheStateThatChanged) {
  ListeningBeamFixture f;
  // Written before the beam is set up, so that the output node made there finds the model.
  ZQ_REQUIRE_PROVIDED(ZqNoiseSuppressionModelResources::WriteStore(), ZqNoiseSuppressionModelResources::kNotWritten);
  auto beam = f.UpBeam(ZqBeam::DAS);
  // Held beyond TerminateGraph, so that the last check can still change the old node and see that
  // the beam stays quiet.
  const auto node = beam->GetOutputEffectNode();
  struct Case {
    std::string name;
    std::function<void()> change;
    std::vector<std::string> expected;
  };
  const std::string output = "ZqProcessingBeamOutputState";
  // The cases run in order on one beam and leave their changes in place. The whole list of signals
  // is compared, so a signal sent twice fails just like a missing one. A new configuration is
  // announced by its own signal first and by the state signal after it.
  const std::vector<Case> cases = {
      {"volume", [&] { node->SetVolumeInDb(-3.0f, false); }, {output}},
      {"pan", [&] { node->SetPanValue(0.5f); }, {output}},
      {"mute", [&] { node->SetMuteEnabled(true); }, {output}},
      {"solo", [&] { node->SetSoloEnabled(true); }, {output}},
      {"phase", [&] { node->SetPhaseInverted(true); }, {output}},
      {"equaliser",
       [&] { node->GetParametricEqualizerConfig()->SetEnabled(false); },
       {"ZqProcessingBeamEqualizerState"}},
      {"noise suppression",
       [&] {
         node->SetNoiseSuppressionConfig({true, 0.5f, false, 80.0f});
       },
       {"ZqProcessingBeamNoiseSuppressionState"}},
      {"focal point",
       [&] {
         beam->GetSpatialController()->GetMainControllable()->SetFocalPoint({1.0f, 0.0f, 3.0f});
       },
       {"SpatialControllerState"}},
      {"configuration",
       [&] { beam->SetBeamformingConfiguration(f.rig.Configuration()); },
       {"config", "ZqProcessingBeamConfigState"}},
  };
  // Record connects anew for each case, so a list holds the signals of its own change only.
  for (const auto& c : cases) {
    EXPECT_EQ(Record(*beam, c.change), c.expected) << c.name;
  }
  beam->TerminateGraph();
  // Down, nothing of the old parts reaches the beam.
  EXPECT_TRUE(Record(*beam, [&] { node->SetPanValue(-0.5f); }).empty());
}

TEST(ZqBeamStatesTest, StatesTravelFromOneBeamToAnother) {
  ListeningBeamFixture f;
  ZQ_REQUIRE_PROVIDED(ZqNoiseSuppressionModelResources::WriteStore(), ZqNoiseSuppressionModelResources::kNotWritten);
  // The fixture's own terminating node is taken by the first beam.
  OutputTestNode otherTerminating({"left", "right"});
  auto from = f.UpBeam(ZqBeam::DAS, "from");
  // Starts with another type than the source beam, so the copy has to switch the type as well as
  // the settings.
  auto to = f.MakeBeam(ZqBeam::STEREO, "to");
  to->SetupGraph(f.rig.Synced(), otherTerminating);

  const auto node = from->GetOutputEffectNode();
  node->SetVolumeInDb(-7.5f, false);
  node->SetPanValue(0.25f);
  node->SetMuteEnabled(true);
  node->SetPhaseInverted(true);
  auto peak = std::make_shared<EqPeakFilter>(2000.0);
  peak->SetGain(6.0);
  peak->SetQ(2.0);
  node->GetParametricEqualizerConfig()->AddPassbandFilter(peak);
  node->SetNoiseSuppressionConfig({true, 0.3f, true, 120.0f});
  from->GetSpatialController()->GetMainControllable()->SetFocalPoint({0.5f, 0.25f, 2.0f});

  // Taken before the copy and before the filters are removed below, to show at the end that it
  // kept its one filter.
  const auto equaliser = from->GetState("ZqProcessingBeamEqualizerState");
  to->CopyStatesFrom(from);

  EXPECT_EQ(to->GetBeamformerType(), ZqBeam::DAS);
  const auto copy = to->GetOutputEffectNode();
  // The values travel but the node does not: each beam keeps an output node of its own.
  EXPECT_NE(copy, node);
  EXPECT_FLOAT_EQ(copy->GetPanValue(), 0.25f);
  EXPECT_TRUE(copy->MuteEnabled());
  // Solo was not touched on the source, so the copy must not switch it on.
  EXPECT_FALSE(copy->SoloEnabled());
  EXPECT_TRUE(copy->PhaseInverted());
  // The hash stands for the equaliser settings as a whole, and the size below makes sure that the
  // added peak filter is among them.
  EXPECT_TRUE(copy->GetParametricEqualizerConfig()->GetHashValue()->IsEqualTo(
      node->GetParametricEqualizerConfig()->GetHashValue()));
  EXPECT_EQ(copy->GetParametricEqualizerConfig()->GetPassbandFilters().size(), 1u);
  EXPECT_EQ(copy->GetNoiseSuppressionConfig(), (OutputEffectNode::NoiseSuppressionConfig{true, 0.3f, true, 120.0f}));
  const auto focus = to->GetSpatialController()->GetMainControllable()->GetFocalPoint();
  EXPECT_FLOAT_EQ(focus.x, 0.5f);
  EXPECT_FLOAT_EQ(focus.y, 0.25f);
  EXPECT_FLOAT_EQ(focus.z, 2.0f);
  for (const auto& type : from->GetStateTypes()) {
    if (type == "ZqProcessingBeamOutputState") continue;  // the volume ramps towards its value
    EXPECT_TRUE(to->GetState(type)->IsEqual(from->GetState(type))) << type;
  }
  // The two output states may differ only while the volumes do. Once both nodes report the same
  // volume, the rest of the state has to match too.
  const auto output = to->GetState("ZqProcessingBeamOutputState");
  EXPECT_TRUE(output->IsEqual(from->GetState("ZqProcessingBeamOutputState")) ||
              copy->GetVolumeInDb() != node->GetVolumeInDb());

  // A state is a copy: later edits of the node do not reach it.
  node->GetParametricEqualizerConfig()->RemoveAllPassbandFilters();
  EXPECT_EQ(equaliser->As<ZqProcessingBeamEqualizerState>().GetConfig()->GetPassbandFilters().size(), 1u);
  from->TerminateGraph();
  to->TerminateGraph();
}

TEST(ZqBeamStatesTest, AppliesTheConfigurationStateFirst) {
  ListeningBeamFixture f;
  auto beam = f.UpBeam(ZqBeam::DAS);
  const auto current = beam->GetCurrentBeamformingConfiguration();
  // Name and usage come from the current configuration, so the type is the one thing this state
  // changes.
  const std::shared_ptr<const ZqSceneState> config = std::make_shared<ZqProcessingBeamConfigState>(
      ZqBeam::STEREO, current->GetConfigurationName(), current->GetConfigMainUsage());
  // The second argument is the pan and the fourth is solo, which is the value checked below.
  const std::shared_ptr<const ZqSceneState> output =
      std::make_shared<ZqProcessingBeamOutputState>(-20.0f, 0.0f, false, true, false);
  std::vector<std::string> fired;
  auto connection = beam->ConnectToStateChanged([&](const std::string& name) { fired.push_back(name); });
  // The output state is passed first on purpose: the configuration must be applied first whatever
  // the order in the list.
  beam->SetStates({output, config});
  EXPECT_EQ(beam->GetBeamformerType(), ZqBeam::STEREO);
  EXPECT_TRUE(beam->GetOutputEffectNode()->SoloEnabled());
  // front() and back() on an empty vector are undefined, so the test stops here if nothing was
  // signalled.
  ASSERT_FALSE(fired.empty());
  // Only the two ends are fixed, which leaves room for other signals in between.
  EXPECT_EQ(fired.front(), "ZqProcessingBeamConfigState");
  EXPECT_EQ(fired.back(), "ZqProcessingBeamOutputState");
  beam->TerminateGraph();
}

TEST(ZqBeamStatesTest, AConfigurationThatCannotBeBuiltIsLoggedAndTheOtherStatesStillApply) {
  ListeningBeamFixture f;
  auto beam = f.UpBeam(ZqBeam::DAS);
  const auto current = beam->GetCurrentBeamformingConfiguration();
  // Has to exist before SetStates, or the message would not be captured.
  ZqLogCapture log;
  // The unknown name does not throw. The beam keeps its configuration, logs one message and goes
  // on to the output state, whose pan of -1 proves that it was applied.
  beam->SetStates({std::make_shared<ZqProcessingBeamConfigState>(ZqBeam::DAS, "no such configuration",
                                                                 BeamformingConfiguration::HighQualityAudio),
                   std::make_shared<ZqProcessingBeamOutputState>(0.0f, -1.0f, false, false, false)});
  EXPECT_EQ(beam->GetCurrentBeamformingConfiguration(), current);
  EXPECT_FLOAT_EQ(beam->GetOutputEffectNode()->GetPanValue(), -1.0f);
  EXPECT_EQ(
      log.Count("Config with name 'no such configuration' and main usage '" +
                BeamformingConfiguration::GetConfigMainUsageString(BeamformingConfiguration::HighQualityAudio) +
                "' could not be found. Continued to use config with name '" + current->GetConfigurationName() + "'"),
      1u);
  beam->TerminateGraph();
}

TEST(ZqBeamStatesTest, RefusesANoiseSuppressionFactorOutOfRangeAfterTheEarlierStates) {
  ListeningBeamFixture f;
  ZQ_REQUIRE_PROVIDED(ZqNoiseSuppressionModelResources::WriteStore(), ZqNoiseSuppressionModelResources::kNotWritten);
  auto beam = f.UpBeam(ZqBeam::DAS);
  const auto before = beam->GetOutputEffectNode()->GetNoiseSuppressionConfig();
  EXPECT_EQ(ZqThrownText([&] {
              // The factor 1.5 is the value out of range. The two floats stand side by side here,
              // while NoiseSuppressionConfig has a bool between them.
              beam->SetStates({std::make_shared<ZqProcessingBeamNoiseSuppressionState>(true, 1.5f, 100.0f, true)});
            }),
            "invalid_argument: Value is greater upper bound.");
  // A refused state must leave nothing behind, so the whole configuration is compared with the one
  // from before.
  EXPECT_EQ(beam->GetOutputEffectNode()->GetNoiseSuppressionConfig(), before);
  beam->TerminateGraph();
}
