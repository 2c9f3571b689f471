/*
 * Checks a single-microphone beam whose graph is never set up: what it reports from the start and
 * which calls it refuses while it is down. The beam is built on an audio endpoint with a null
 * second argument, and no test calls a set-up method. Selections are attempted directly or through
 * SetState, and the selection is read back at the end to show that it is still automatic.
 */
#include <core/listening/graph/SingleMicrophoneListening.h>

#include "listening/beamformer/BeamRig.h"

#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/graph/SingleMicrophoneListeningState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace single_microphone_listening_test {

TEST(SingleMicrophoneListeningTest, HasItsNodeAndStartsAutomatic) {
  AudioEndpoint endpoint;
  SingleMicrophoneListening beam(&endpoint, nullptr);
  EXPECT_EQ(beam.GetProcessingNodeName(), "SingleMicrophoneListening");
  EXPECT_EQ(beam.ListProcessingSources(), std::vector<std::string>{"Single microphone listening source"});
  EXPECT_EQ(beam.ListProcessingSinks(), std::vector<std::string>{"single microphone"});
  EXPECT_FALSE(beam.GetProcessingSink("")->SupportsMultipleSources());
  EXPECT_EQ(beam.GetInterpolationFactor(), 1);
  EXPECT_EQ(beam.GetInitialBeamformingConfiguration(), nullptr);
  // Without a graph a pull gives a null block and does not throw, so the puller has to cope with
  // null.
  EXPECT_EQ(beam.GetProcessingSource("")->PullData(1), nullptr);
  EXPECT_TRUE(beam.GetProcessingDelays().empty());
  EXPECT_EQ(beam.GetStateTypes(), std::set<std::string>{"SingleMicrophoneListeningState"});
  const auto state = beam.GetState("SingleMicrophoneListeningState");
  // A list with the mode key alone is the written form of an automatic state.
  EXPECT_EQ(state->AsList(), ZqKeyValueList().Add(ZqKeyValuePair("mode", ZqValue(std::string("automatic")))));
}

TEST(SingleMicrophoneListeningTest, RefusesWhatNeedsAGraphWhileDown) {
  AudioEndpoint endpoint;
  SingleMicrophoneListening beam(&endpoint, nullptr);
  const std::string notSetup = " The beamformerGraph is not setup";
  struct Case {
    std::string expected;
    std::function<void()> call;
  };
  // The texts show the order of the checks. Mode 7 fails in SetState as an unknown mode although
  // the graph is down too, while a valid manual mode gets as far as the selection. A state of
  // another type and a null state are passed over without an error.
  const std::vector<Case> cases = {
      {std::string(SingleMicrophoneListening::kSetSoundSpeedSignature) + notSetup, [&] { beam.SetSoundSpeed(343.0); }},
      {std::string(SingleMicrophoneListening::kConnectSignature) + notSetup,
       [&] { beam.ConnectToBeamformerConfigurationChanged([] {}); }},
      {std::string(SingleMicrophoneListening::kGetConfigurationSignature) + notSetup,
       [&] { beam.GetCurrentBeamformingConfiguration(); }},
      {std::string(SingleMicrophoneListening::kSetConfigurationSignature) + ": Operation is not supported.",
       [&] { beam.SetBeamformingConfiguration(nullptr); }},
      {std::string(SingleMicrophoneListening::kSelectSignature) + ": Graph was not up.",
       [&] { beam.SelectMicrophoneAndArray(ArrayDescription::MicrophoneElement{}, 0); }},
      {std::string(SingleMicrophoneListening::kSelectSignature) + ": Graph was not up.",
       [&] {
         // A manual state is applied through the microphone selection, so the error carries the
         // select signature and not the SetState one.
         beam.SetState(std::make_shared<SingleMicrophoneListeningState>(SingleMicrophoneListeningState::Manual, "M1",
                                                                        ZqPoint3<float>(0.1f, 0.0f, 0.0f), 0));
       }},
      {std::string(SingleMicrophoneListening::kSetStateSignature) +
           ": unknown element selection mode found in state object",
       [&] { beam.SetState(std::make_shared<SingleMicrophoneListeningState>(7, "M1", ZqPoint3<float>(), 0)); }},
      {"(nothing thrown)",
       [&] { beam.SetState(std::make_shared<SpatialControllerState>(SpatialControllerState::Points{})); }},
      {"(nothing thrown)", [&] { beam.SetState(nullptr); }},
  };
  for (const auto& c : cases) {
    const std::string thrown = ZqThrownText(c.call);
    // ZqThrownText gives a fixed text when the call returns normally and otherwise puts the
    // exception type in front of the message, so the prefix is added only for cases that must
    // throw.
    EXPECT_EQ(thrown, c.expected == "(nothing thrown)" ? c.expected : "runtime_error: " + c.expected);
  }
  // None of the refused calls changed the selection.
  EXPECT_EQ(beam.GetSelection().GetMode(), SingleMicrophoneListeningState::Automatic);
  // An index of -1 means that no array group is chosen.
  EXPECT_EQ(beam.GetSelection().GetArrayGroupIndex(), -1);
}

}  // namespace single_microphone_listening_test
