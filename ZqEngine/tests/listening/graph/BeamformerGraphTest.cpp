/*
 * Checks two beamformer graph classes against a simulated microphone rig, first while they are
 * down, then while they are up, and finally by the sound they deliver. The first two tests run the
 * same body over a table of kinds, through a shared base pointer. A spatial controller shows from
 * outside whether the beamformer is registered, since the graph enters it during set-up and
 * removes it on termination. The last test uses one of the classes only: it feeds a point source,
 * pulls blocks and compares their levels for different focal points.
 */
#include <core/listening/graph/BeamformerGraph.h>
#include <core/listening/graph/OmniBeamformerGraph.h>

#include "listening/beamformer/BeamRig.h"
#include "listening/graph/ListeningTestNodes.h"

#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialController.h>

#include <zqf/thread/ZqReadWriteLock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace beamformer_graph_test {

namespace {

// What differs between the graph classes under test; the test bodies rely on these fields instead
// of naming a class.
struct Kind {
  std::string className;
  std::string sourceName;
  std::function<std::shared_ptr<SuperBeamformerGraph>(AudioEndpoint*, SpatialController*,
                                                      std::shared_ptr<const BeamformingConfiguration>)>
      make;
  // False means the delay list must be empty even while the graph is up. True makes no claim about
  // its content in that state.
  bool reportsDelays;
};

std::vector<Kind> Kinds() {
  return {{"BeamformerGraph", "BeamformerGraph Source",
           [](AudioEndpoint* e, SpatialController* c, std::shared_ptr<const BeamformingConfiguration> config) {
             return std::make_shared<BeamformerGraph>(e, c, false, 1, std::move(config));
           },
           true},
          {"OmniBeamformerGraph", "OmniBeamformerGraph Source",
           [](AudioEndpoint* e, SpatialController* c, std::shared_ptr<const BeamformingConfiguration> config) {
             return std::make_shared<OmniBeamformerGraph>(e, c, false, 1, std::move(config));
           },
           false}};
}

// Positions lie on the x axis, 0.05 apart: a count of 4 gives x = 0, 0.05, 0.10 and 0.15.
std::vector<ZqPoint3<float>> Line(int count) {
  std::vector<ZqPoint3<float>> positions;
  for (int i = 0; i < count; ++i) positions.emplace_back(0.05f * static_cast<float>(i), 0.0f, 0.0f);
  return positions;
}

}  // namespace

TEST(BeamformerGraphTest, DownGraphsGiveNothingAndRefuseTheirOperations) {
  for (const auto& kind : Kinds()) {
    // Rig and controller are declared before the graph, which gets raw pointers to them, so that
    // they are destroyed after it.
    BeamRig rig(Line(4));
    SpatialController controller;
    auto graph = kind.make(&rig.endpoint, &controller, rig.Configuration());
    // Both kinds share this node name, while their source names and error texts differ.
    EXPECT_EQ(graph->GetProcessingNodeName(), "BeamformerGraph") << kind.className;
    EXPECT_EQ(graph->ListProcessingSources(), std::vector<std::string>{kind.sourceName});
    EXPECT_TRUE(graph->ListProcessingSinks().empty());
    EXPECT_EQ(graph->GetProcessingSource("")->PullData(1), nullptr);
    EXPECT_TRUE(graph->GetProcessingDelays().empty());
    // The expected texts contain the full member signature, so a changed return type, parameter or
    // const in either class has to be repeated here.
    const std::string prefix = "runtime_error: virtual ";
    const std::string tail = " The beamformerGraph is not setup";
    struct Case {
      std::string expected;
      std::function<void()> call;
    };
    // The lambdas capture the graph and rig of this iteration by reference, so they must run
    // before the iteration ends.
    const std::vector<Case> cases = {
        {prefix + "void " + kind.className + "::SetSoundSpeed(double)" + tail, [&] { graph->SetSoundSpeed(343.0); }},
        {prefix + "ZqScopedConnection " + kind.className +
             "::ConnectToBeamformerConfigurationChanged(std::function<void ()>) const" + tail,
         [&] { graph->ConnectToBeamformerConfigurationChanged([] {}); }},
        {prefix + "std::shared_ptr<const BeamformingConfiguration> " + kind.className +
             "::GetCurrentBeamformingConfiguration() const" + tail,
         [&] { graph->GetCurrentBeamformingConfiguration(); }},
        {prefix + "void " + kind.className +
             "::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>)" + tail,
         [&] { graph->SetBeamformingConfiguration(rig.Configuration()); }},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(ZqThrownText(c.call), c.expected);
    }
  }
}

TEST(BeamformerGraphTest, RegistersItsSuperBeamformerAsMainWhileUp) {
  for (const auto& kind : Kinds()) {
    BeamRig rig(Line(4));
    SpatialController controller;
    OutputTestNode output({"in"});
    auto graph = kind.make(&rig.endpoint, &controller, rig.Configuration());
    // The second round sets up the same graph object again, which shows that termination leaves it
    // reusable.
    for (int round = 0; round < 2; ++round) {
      graph->SetupGraph(rig.Synced(), output, BeamformingComplexity::Full);
      ASSERT_TRUE(graph->IsGraphUp()) << kind.className;
      const auto beamformer = graph->GetSuperBeamformer();
      ASSERT_NE(beamformer, nullptr);
      EXPECT_EQ(controller.GetSpatialControllableCount(), 1u);
      EXPECT_EQ(controller.GetMainControllable(), beamformer);
      EXPECT_EQ(beamformer->GetPointType(), SpatialControllable::RegularSteering);
      graph->SetSoundSpeed(330.0);
      EXPECT_EQ(beamformer->GetSoundSpeed(), 330.0);
      EXPECT_EQ(graph->GetCurrentBeamformingConfiguration(), beamformer->GetCurrentBeamformingConfiguration());
      int changes = 0;
      // Held in a variable so that the connection object is still alive when the configuration
      // changes below.
      auto connection = graph->ConnectToBeamformerConfigurationChanged([&] { ++changes; });
      const auto next = rig.Configuration();
      graph->SetBeamformingConfiguration(next);
      EXPECT_EQ(graph->GetCurrentBeamformingConfiguration(), next);
      EXPECT_EQ(changes, 1);
      if (!kind.reportsDelays) {
        EXPECT_TRUE(graph->GetProcessingDelays().empty());
      }
      graph->TerminateGraph();
      EXPECT_EQ(controller.GetSpatialControllableCount(), 0u);
      EXPECT_EQ(graph->GetSuperBeamformer(), nullptr);
      EXPECT_EQ(graph->GetProcessingSource("")->PullData(7), nullptr);
      EXPECT_TRUE(graph->GetProcessingDelays().empty());
      // The initial configuration stays for the next set-up.
      EXPECT_NE(graph->GetInitialBeamformingConfiguration(), next);
    }
  }
}

// A delay-and-sum beam steered at a point source is clearly louder than one steered away.
TEST(BeamformerGraphTest, SteeredBeamHearsAPointSourceLouderThanAwayFromIt) {
  const auto microphones = SunflowerPositions(32, 0.4f);
  // The signal is computed for the same positions and the same speed of sound, 343, that the rig
  // and graph use; a mismatch would spoil the steering delays.
  const PointSourceSignal signal{{0.1f, 0.0f, 1.0f}, microphones, 343.0};
  // Returns the level heard with the beam at the given focus. Each call builds its own rig,
  // controller and graph, so no audio or steering carries over between measurements.
  const auto level = [&](ZqPoint3<float> focus) {
    BeamRig rig(microphones, 256);
    SpatialController controller;
    OutputTestNode output({"in"});
    BeamformerGraph graph(&rig.endpoint, &controller, false, 1, rig.Configuration());
    graph.SetupGraph(rig.Synced(), output, BeamformingComplexity::Full);
    graph.SetSoundSpeed(343.0);
    // Works only after SetupGraph, because the controller has no beamformer to steer before that.
    controller.GetMainControllable()->SetFocalPoint(focus);
    std::vector<std::shared_ptr<const ProcessingBlock>> blocks;
    for (int period = 0; period < 8; ++period) {
      rig.Feed(signal);
      // Taken after Feed and released at the end of each period, so the lock covers the pull
      // alone.
      ZqReadWriteLock::AutoReadLock lock(rig.endpoint.GetGraphLock());
      auto block = graph.GetProcessingSource("")->PullData(static_cast<unsigned long long>(period + 1));
      // Periods 0 to 3 are pulled but neither checked nor measured, which leaves the pipeline time
      // to fill; periods 4 to 7 must deliver a block and make up the level.
      if (period >= 4) {
        EXPECT_NE(block, nullptr);
        if (block) blocks.push_back(block);
      }
    }
    graph.TerminateGraph();
    return BlocksRms(blocks);
  };
  const double onTarget = level(signal.position);
  // Stops the test on silence, since the ratio below says nothing without a signal on target.
  ASSERT_GT(onTarget, 0.0);
  // Both points keep the source's depth of 1.0 and move only sideways, by 0.9 in x for the first.
  // The required 8 dB is an amplitude ratio of about 2.5.
  for (const ZqPoint3<float> away : {ZqPoint3<float>{1.0f, 0.0f, 1.0f}, ZqPoint3<float>{-0.8f, 0.5f, 1.0f}}) {
    EXPECT_GE(20.0 * std::log10(onTarget / level(away)), 8.0) << away.x << " " << away.y;
  }
}

}  // namespace beamformer_graph_test
