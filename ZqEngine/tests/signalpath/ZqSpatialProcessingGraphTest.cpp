/*
 * Checks the graph itself, without real beams: how set-up wires mixer, speech muting and fades to
 * the terminating node, what it refuses, and what is left after tear-down. A scripted node feeds
 * the mixer where beams would, and the tests pull the terminating node's sinks and compare
 * samples. The remaining tests cover speedup, its signals and its scene state, which also work on
 * a graph that was never set up. Feeding comes after SetupGraph and is undone before
 * TerminateGraph.
 */
#include "SignalPathTestSupport.h"
#include "scene/ZqSharedState.h"

#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/ZqSpatialProcessingGraphState.h>
#include <core/signalpath/ZqTemperatureState.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_spatial_processing_graph_test {

namespace {

using Graph = ZqSpatialProcessingGraph;

class ZqSpatialProcessingGraphTest : public testing::Test {
 protected:
  // Returns a graph that is still down; each test calls SetupGraph itself, so that it can also
  // look at the state before.
  std::unique_ptr<OpenGraph> MakeGraph(bool speechMuting, bool limiter = false, bool fades = true) {
    return std::make_unique<OpenGraph>("Test graph", &endpoint,
                                       speechMuting ? Graph::MuteOnSpeechOn : Graph::MuteOnSpeechOff, limiter, fades);
  }
  // A stand-in for the beams: one source on each of the mixer's sinks, delivering the samples.
  void FeedMixer(OpenGraph& graph, std::vector<float> left, std::vector<float> right,
                 int event = StreamEvent::Continuing) {
    // Both blocks are in place before the node is connected, so the first pull already finds them.
    beams->SetBlock("L", MakeSamples(left, event));
    beams->SetBlock("R", MakeSamples(right, event));
    graph.GetMixer()->GetProcessingSink(StereoMixingNode::kLeftSink)->ConnectToSource(beams->GetProcessingSource("L"));
    graph.GetMixer()->GetProcessingSink(StereoMixingNode::kRightSink)->ConnectToSource(beams->GetProcessingSource("R"));
  }
  // The scripted node belongs to the fixture and is connected to several graphs in turn, so it is
  // detached before a graph goes away.
  void UnfeedMixer(OpenGraph& graph) {
    graph.GetMixer()
        ->GetProcessingSink(StereoMixingNode::kLeftSink)
        ->DisconnectFromSource(beams->GetProcessingSource("L"));
    graph.GetMixer()
        ->GetProcessingSink(StereoMixingNode::kRightSink)
        ->DisconnectFromSource(beams->GetProcessingSource("R"));
  }

  // Declared first and so destroyed last among these members.
  AudioEndpoint endpoint;
  std::shared_ptr<StreamDataSynchronizer> synchronizer = MakeSynchronizer({"first", "second"});
  std::shared_ptr<ScriptedNode> beams = std::make_shared<ScriptedNode>(std::vector<std::string>{"L", "R"});
};

TEST_F(ZqSpatialProcessingGraphTest, WiresEachSinkCountThroughTheRightStages) {
  struct Case {
    bool speechMuting;
    int sinks;
    std::vector<float> sink1;
    std::vector<float> sink2;
    bool rightFadeConnected;
  };
  // The channels differ, so swapped wiring would show. The values are exact in binary, which
  // allows comparison without a tolerance.
  const std::vector<float> left{0.25f, 0.5f}, right{-0.125f, 0.75f};
  // With a single sink only the left channel is delivered and the right fade stays without a
  // source; speech muting does not change that.
  const Case cases[] = {
      {false, 2, left, right, true},
      {false, 1, left, {}, false},
      {true, 2, left, right, true},
      {true, 1, left, {}, false},
  };
  // The test's source node is shared by the cases; its frames must keep rising.
  unsigned long long frame = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("speech muting " + std::to_string(c.speechMuting) + ", sinks " + std::to_string(c.sinks));
    auto terminating = MakeTerminatingNode(c.sinks);
    auto graph = MakeGraph(c.speechMuting);
    graph->SetupGraph(synchronizer, *terminating);
    ASSERT_TRUE(graph->IsSignalPathUp());
    EXPECT_EQ(graph->IsMuteOnSpeechEnabled(), c.speechMuting);
    FeedMixer(*graph, left, right);
    // Both sinks are pulled with the same frame id, as two channels of one block.
    EXPECT_EQ(PullSink(*terminating, "Sink 1", frame + 1), c.sink1);
    if (c.sinks == 2) {
      EXPECT_EQ(PullSink(*terminating, "Sink 2", frame + 1), c.sink2);
    }
    const auto rightFadeSink = graph->GetRightFade()->GetProcessingSink(QuickFadeNode::kSink);
    // The number of entries pulled tells how many sources are connected, whatever they deliver.
    EXPECT_EQ(rightFadeSink->PullSources(frame + 2, false).size(), c.rightFadeConnected ? 1u : 0u);
    if (c.speechMuting) {
      // The muting node sits between mixer and fades: muting silences what the sinks pull.
      const auto muting = graph->GetSpeechMutingNode();
      EXPECT_EQ(muting->GetProcessingSink(SpeechMutingNode::kSinkRight)->PullSources(frame + 3, false).size(),
                c.rightFadeConnected ? 1u : 0u);
      // Muting is switched on after the unmuted samples were checked, so the same wiring is seen
      // in both conditions.
      muting->EnableMuting();
      // The mute ramps down within the block.
      const auto muted = PullSink(*terminating, "Sink 1", frame + 4);
      // Has to stop the test on a mismatch, because back() on an empty vector is undefined.
      ASSERT_EQ(muted.size(), left.size());
      EXPECT_EQ(muted.back(), 0.0f);
    }
    UnfeedMixer(*graph);
    graph->TerminateGraph();
    EXPECT_FALSE(graph->IsSignalPathUp());
    EXPECT_TRUE(PullSink(*terminating, "Sink 1", frame + 5).empty());
    // An empty PullSink could also mean a connected source that delivers nothing; a size of zero
    // shows that the sink was really disconnected.
    EXPECT_EQ(terminating->GetProcessingSink("Sink 1")->PullSources(frame + 5, false).size(), 0u);
    // A case uses ids up to frame + 5, so a step of 10 keeps them rising: the first case takes 1
    // to 5, the second 11 to 15.
    frame += 10;
  }
}

TEST_F(ZqSpatialProcessingGraphTest, DisabledFadesPassAStartUnchanged) {
  // A constant signal makes a fade visible: any sample other than 1 was scaled on the way.
  const std::vector<float> ones(8, 1.0f);
  for (bool fades : {true, false}) {
    SCOPED_TRACE(fades);
    auto terminating = MakeTerminatingNode(2);
    auto graph = MakeGraph(false, false, fades);
    graph->SetupGraph(synchronizer, *terminating);
    // The start event is what sets off the fade-in; FeedMixer's default event marks a continuing
    // block.
    FeedMixer(*graph, ones, ones, StreamEvent::PlaybackStarted);
    const auto pulled = PullSink(*terminating, "Sink 1", 1);
    ASSERT_EQ(pulled.size(), ones.size());
    // Works for both rounds: with fades the first sample must differ from 1, without them it must
    // be exactly 1.
    EXPECT_EQ(pulled.front() == 1.0f, !fades) << pulled.front();
    UnfeedMixer(*graph);
  }
}

TEST_F(ZqSpatialProcessingGraphTest, RefusesWhatSetUpCannotDo) {
  auto two = MakeTerminatingNode(2);
  auto three = MakeTerminatingNode(3);
  auto zero = MakeTerminatingNode(0);
  auto one = MakeTerminatingNode(1);
  auto graph = MakeGraph(false);

  // The sink count is acceptable here, so the missing source is the only reason for the refusal.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { graph->SetupGraph(MakeSynchronizer({}), *two); }), "No source");
  EXPECT_FALSE(graph->IsSignalPathUp());
  // One and two sinks are the counts that set-up accepts. After each refusal the graph must still
  // be down and fit for another attempt, as the successful set-up below shows.
  for (auto* node : {three.get(), zero.get()}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { graph->SetupGraph(synchronizer, *node); }), "Unhandled sink count");
    EXPECT_FALSE(graph->IsSignalPathUp());
  }

  graph->SetupGraph(synchronizer, *two);
  // The second set-up has to throw without touching the wiring of the first.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { graph->SetupGraph(synchronizer, *two); }),
            "ZqSpatialProcessingGraph::SetupSignalPath Signalpath is already up");
  // The first set-up still works.
  FeedMixer(*graph, {0.5f}, {0.25f});
  EXPECT_EQ(PullSink(*two, "Sink 2", 1), std::vector<float>{0.25f});
  UnfeedMixer(*graph);
  graph->TerminateGraph();
  // Up again, on another node.
  graph->SetupGraph(synchronizer, *one);
  EXPECT_TRUE(graph->IsSignalPathUp());
}

TEST_F(ZqSpatialProcessingGraphTest, LimiterAndSpeechMutingAreKnownOnlyWhileUp) {
  struct Case {
    bool limiter;
    bool speechMuting;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.limiter) + std::to_string(c.speechMuting));
    auto terminating = MakeTerminatingNode(2);
    auto graph = MakeGraph(c.speechMuting, c.limiter);
    // Used before set-up and again after tear-down, as both questions must throw in either state
    // and not answer from the constructor's arguments.
    const auto askBoth = [&] {
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { graph->IsLimiterEnabled(); }),
                "Need to have the graph up before asking IsLimiterEnabled");
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { graph->IsMuteOnSpeechEnabled(); }),
                "Need to have the graph up before asking IsMuteOnSpeechEnabled");
    };
    askBoth();
    graph->SetupGraph(synchronizer, *terminating);
    EXPECT_EQ(graph->IsLimiterEnabled(), c.limiter);
    EXPECT_EQ(graph->IsMuteOnSpeechEnabled(), c.speechMuting);
    EXPECT_EQ(graph->GetDataSynchronizer(), synchronizer.get());
    // Holds with the limiter on as well, because there is no beam.
    EXPECT_TRUE(graph->GetProcessingDelays().empty());
    graph->TerminateGraph();
    // The graph must let go of the synchroniser, though the fixture still keeps it alive.
    EXPECT_EQ(graph->GetDataSynchronizer(), nullptr);
    askBoth();
  }
}

TEST_F(ZqSpatialProcessingGraphTest, SpeechMutingStatusIsForwardedAndClearedAtTearDown) {
  auto terminating = MakeTerminatingNode(2);
  auto graph = MakeGraph(true);
  std::vector<bool> statuses;
  // Connected while the graph is still down, so the link has to carry over to the muting node that
  // set-up brings.
  graph->ConnectToSpeechMutingStatus([&](bool muted) { statuses.push_back(muted); });
  graph->SetupGraph(synchronizer, *terminating);
  graph->GetSpeechMutingNode()->EnableMuting();
  graph->GetSpeechMutingNode()->DisableMuting();
  graph->TerminateGraph();
  // In order: an initial false, true from EnableMuting, false from DisableMuting, and a last false
  // at tear-down, sent although muting was already off.
  EXPECT_EQ(statuses, (std::vector<bool>{false, true, false, false}));
  // Down: nothing fires.
  graph->TerminateGraph();
  EXPECT_EQ(statuses.size(), 4u);
}

// An offline run goes as fast as the machine allows: a classifier on threads of its own would
// mute other stretches of a render on each run, so offline graphs classify block by block.
TEST_F(ZqSpatialProcessingGraphTest, SpeechIsJudgedBlockByBlockOnlyOnAnOfflineEndpoint) {
  std::vector<bool> asked;
  // The override lasts until the end of the test. It records the flag before throwing, and set-up
  // must survive the exception and still have a muting node.
  const SpeechMutingNode::ScopedFactoryOverride model(
      [&](const ZqClassifierConfigName&, size_t, double, bool synchronous) -> std::unique_ptr<ZqClassifierFactory> {
        asked.push_back(synchronous);
        throw std::runtime_error("no model here");  // the energy classifier stands in
      });
  OfflineAudioEndpoint offline;
  // The cast gives both entries the same pointer type, without which the braced list has no common
  // element type.
  for (AudioEndpoint* on : {&endpoint, static_cast<AudioEndpoint*>(&offline)}) {
    auto terminating = MakeTerminatingNode(2);
    OpenGraph graph("Test graph", on, Graph::MuteOnSpeechOn, false, true);
    graph.SetupGraph(synchronizer, *terminating);
    ASSERT_NE(graph.GetSpeechMutingNode(), nullptr);
    graph.TerminateGraph();
  }
  // One entry for each set-up: false for the ordinary endpoint, true for the offline one.
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));
}

TEST_F(ZqSpatialProcessingGraphTest, SetUpTakesTheProcessingRateAndSpeedupToTheEndpoint) {
  auto terminating = MakeTerminatingNode(2);
  auto graph = MakeGraph(false);
  // Chosen while the graph is down; the factor has to be in force on the endpoint once set-up is
  // done.
  graph->SetSpeedupFactor(1.5);
  graph->SetupGraph(synchronizer, *terminating);
  EXPECT_EQ(endpoint.GetSpeedupFactor(), 1.5);
  EXPECT_EQ(endpoint.GetProcessingRate(), StreamGroupSource::ArrayRate);
}

TEST_F(ZqSpatialProcessingGraphTest, SpeedupFiresOnlyOnChangeSpeedupFirst) {
  auto graph = MakeGraph(false);
  std::vector<std::string> fired;
  auto speedup = graph->ConnectToSpeedupChangedSignal([&](double factor) { fired.push_back(std::to_string(factor)); });
  auto state = graph->ConnectToStateChanged([&](std::string type) { fired.push_back(type); });
  struct Step {
    double factor;
    std::vector<std::string> fired;
  };
  // A new graph already has a factor of 1, so the first step changes nothing, and neither does
  // repeating 2. A real change fires the factor first, in six decimals, and then the state type.
  const Step steps[] = {
      {1.0, {}},
      {2.0, {"2.000000", "ZqSpatialProcessingGraphState"}},
      {2.0, {}},
      {0.5, {"0.500000", "ZqSpatialProcessingGraphState"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.factor);
    fired.clear();
    graph->SetSpeedupFactor(step.factor);
    EXPECT_EQ(fired, step.fired);
    EXPECT_EQ(graph->GetSpeedupFactor(), step.factor);
  }
  // The graph was never set up, yet the endpoint has followed the last factor.
  EXPECT_EQ(endpoint.GetSpeedupFactor(), 0.5);
}

TEST_F(ZqSpatialProcessingGraphTest, SceneStateCarriesTheSpeedupOnly) {
  auto graph = MakeGraph(false);
  EXPECT_EQ(graph->GetStateTypes(), std::set<std::string>{"ZqSpatialProcessingGraphState"});
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { graph->GetState("ZqTemperatureState"); }),
            "No State called: ZqTemperatureState");

  int changes = 0;
  auto connection = graph->ConnectToStateChanged([&](std::string) { ++changes; });
  // A state of a type that the graph does not list is passed over without an error or a signal.
  graph->SetStates({std::make_shared<ZqTemperatureState>(3.0)});
  EXPECT_EQ(graph->GetSpeedupFactor(), 1.0);
  EXPECT_EQ(changes, 0);
  // In a mixed list only the speedup takes effect, so there is one change and not two.
  graph->SetStates({std::make_shared<ZqSpatialProcessingGraphState>(3.0), std::make_shared<ZqTemperatureState>(4.0)});
  EXPECT_EQ(graph->GetSpeedupFactor(), 3.0);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(
      graph->GetState("ZqSpatialProcessingGraphState")->IsEqual(ZqSharedState(ZqSpatialProcessingGraphState(3.0))));

  std::shared_ptr<OpenGraph> other = MakeGraph(true);
  // Turns the unique pointer into a shared one; graph is empty afterwards and must not be used
  // again. The target has speech muting on, which does not stand in the way of the copy.
  other->CopyStatesFrom(std::shared_ptr<OpenGraph>(std::move(graph)));
  EXPECT_EQ(other->GetSpeedupFactor(), 3.0);
}

TEST_F(ZqSpatialProcessingGraphTest, UniqueIdentifiersAreTwelveLettersOrDigits) {
  auto graph = MakeGraph(false);
  const std::string key = graph->GenerateUniqueBeamIdentifier();
  ASSERT_EQ(key.size(), 12u);
  for (char c : key) {
    // The cast matters because isalnum is undefined for negative values, which a plain char may
    // hold.
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << key;
  }
  EXPECT_NE(graph->GenerateUniqueBeamIdentifier(), key);
}

}  // namespace

}  // namespace zq_spatial_processing_graph_test
