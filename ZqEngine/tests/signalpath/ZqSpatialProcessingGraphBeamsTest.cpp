/*
 * Checks how beams are created, copied, cloned and erased in a running graph, and what each step
 * does to signals, speedup, delays and band filters. A test brings a graph up between the rig's
 * synchroniser and a terminating node with two sinks, adds beams by key and reads the outcome from
 * the graph or the beams. The graphs of a test share the rig's endpoint and therefore its graph
 * lock. The final test repeats the beam operations while a second thread pulls audio under that
 * lock.
 */
#include "SignalPathTestSupport.h"
#include "listening/beam/ListeningBeamFixture.h"

#include <core/audio/effects/EqFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/signalpath/SignalPath.h>

#include <zqf/thread/ZqReadWriteLock.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zq_spatial_processing_graph_beams_test {

namespace {

using Graph = ZqSpatialProcessingGraph;

class ZqSpatialProcessingGraphBeamsTest : public testing::Test {
 protected:
  // The graph is given a pointer to the rig's endpoint, which belongs to the fixture, so it must
  // be gone before the fixture is. Tests keep it as a local, which ensures that.
  std::unique_ptr<OpenGraph> UpGraph(bool limiter = false, bool speechMuting = false) {
    auto graph =
        std::make_unique<OpenGraph>("Test graph", &fixture.rig.endpoint,
                                    speechMuting ? Graph::MuteOnSpeechOn : Graph::MuteOnSpeechOff, limiter, true);
    graph->SetupGraph(fixture.rig.synchronizer, *terminating);
    return graph;
  }
  // With the defaults a key is enough to get a DAS beam on the rig's source. A refusal reaches the
  // caller as the exception of CreateNewBeam.
  std::shared_ptr<ZqBeam> Create(Graph& graph, const std::string& key, const std::string& source = "rig",
                                 ZqBeam::BeamformerType type = ZqBeam::DAS) {
    return graph.CreateNewBeam(key, source, BeamformingComplexity::Full, type, 1, fixture.rig.Configuration(), {});
  }
  // Sets every controllable of the beam, so that reading any one of them back gives the same
  // point.
  static void SetFocalPoints(ZqBeam& beam, ZqPoint3<float> point) {
    for (const auto& controllable : beam.GetSpatialController()->GetSpatialControllables()) {
      controllable->SetFocalPoint(point);
    }
  }
  // Looks at the first controllable only; the beam must have at least one, because begin() is
  // dereferenced.
  static ZqPoint3<float> FocalPoint(const ZqBeam& beam) {
    return (*beam.GetSpatialController()->GetSpatialControllables().begin())->GetFocalPoint();
  }

  ListeningBeamFixture fixture;
  std::shared_ptr<ZqProcessingNode> terminating = MakeTerminatingNode(2);
};

TEST_F(ZqSpatialProcessingGraphBeamsTest, CreatesBeamsOnTheNamedOrFirstSourceAndRefusesTheRest) {
  auto graph = UpGraph();
  std::vector<std::string> added;
  // The check inside the callback fixes the order: a beam has to be findable by its key before the
  // added signal fires.
  graph->ConnectToProcessingElementAddedSignal([&](std::shared_ptr<ZqBeam> beam) {
    EXPECT_TRUE(graph->HasBeam(beam->Key()));
    added.push_back(beam->Key());
  });
  struct Case {
    std::string key;
    std::string source;
    std::string error;
  };
  // The rows run in order on one graph, and the last is refused only because the first has taken
  // the key "a". A source of "*" picks the first source, here the rig's. An empty error means that
  // the creation must succeed.
  const Case cases[] = {
      {"a", "rig", ""},
      {"b", "*", ""},
      {"c", "elsewhere", "Source not present"},
      {"a", "rig", std::string(Graph::kDuplicateKey) + "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " on " + c.source);
    const size_t before = graph->BeamCount();
    const std::string error = ZqErrorText<std::runtime_error>([&] { Create(*graph, c.key, c.source); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "<no exception>");
      EXPECT_EQ(graph->BeamCount(), before + 1);
      EXPECT_EQ(graph->GetBeam(c.key)->GetSelectedStreamGroupSource(), fixture.rig.source);
    } else {
      // A refused creation must leave the count as it was, with no half-made beam behind.
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(graph->BeamCount(), before);
    }
  }
  // Four attempts, two entries: refused beams are not announced.
  EXPECT_EQ(added, (std::vector<std::string>{"a", "b"}));
  // "c" was refused above, so looking it up fails with out_of_range; erasing an unknown key is an
  // invalid_argument instead.
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { graph->GetBeam("c"); }), "map::at");
  std::vector<std::string> keys(graph->GetBeamKeys().begin(), graph->GetBeamKeys().end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ZqSpatialProcessingGraphBeamsTest, EraseFiresAroundTheRemovalAndTearDownErasesInKeyOrder) {
  auto graph = UpGraph();
  std::vector<std::string> events;
  // A listener of this signal still finds the beam in the graph and up. When the removed signal
  // fires the key is gone, but the pointer handed over is still usable.
  graph->ConnectToProcessingElementWillBeRemovedSignal([&](std::shared_ptr<ZqBeam> beam) {
    events.push_back("will " + beam->Key() + (graph->HasBeam(beam->Key()) && beam->IsGraphUp() ? " in" : " out"));
  });
  graph->ConnectToProcessingElementRemovedSignal([&](std::shared_ptr<ZqBeam> beam) {
    events.push_back("removed " + beam->Key() + (graph->HasBeam(beam->Key()) ? " in" : " out"));
  });
  // Created out of alphabetical order, so that the a, b, c order at tear-down can only come from
  // the keys and not from the order of creation.
  for (const char* key : {"c", "a", "b", "d"}) {
    Create(*graph, key);
  }
  auto kept = graph->GetBeam("d");
  // Erases by pointer; the erase by key that follows must throw because "d" has already left.
  graph->EraseBeam(kept);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { graph->EraseBeam("d"); }),
            "virtual void ZqSpatialProcessingGraph::EraseBeam(const std::string &) No beam with key 'd'");
  EXPECT_EQ(kept->Key(), "d");  // lives on with its holder
  graph->TerminateGraph();
  EXPECT_EQ(events, (std::vector<std::string>{"will d in", "removed d out", "will a in", "removed a out", "will b in",
                                              "removed b out", "will c in", "removed c out"}));
  EXPECT_EQ(graph->BeamCount(), 0u);
  events.clear();
  // Tearing down a graph that is already down is allowed and must fire no signals.
  graph->TerminateGraph();
  EXPECT_TRUE(events.empty());
}

TEST_F(ZqSpatialProcessingGraphBeamsTest, CopiesLandOneHundredTwentyDegreesApart) {
  auto graph = UpGraph();
  auto original = Create(*graph, "original");
  // The original sits on the z axis, so the offset of a copy is simply its x and y.
  SetFocalPoints(*original, ZqPoint3<float>(0.0f, 0.0f, 10.0f));
  struct Case {
    float x;
    float y;
  };
  const double radius = 10.0 * 0.34202012;
  // The radius is 10 * 0.34202012 = 3.4202012. The first copy lies at (3.4202, 0), the second at
  // -120 degrees, about (-1.7101, -2.9620), and the third at -240 degrees, about (-1.7101,
  // 2.9620).
  const Case cases[] = {
      {static_cast<float>(radius), 0.0f},
      {static_cast<float>(radius * std::cos(-2.0 * M_PI / 3.0)),
       static_cast<float>(radius * std::sin(-2.0 * M_PI / 3.0))},
      {static_cast<float>(radius * std::cos(-4.0 * M_PI / 3.0)),
       static_cast<float>(radius * std::sin(-4.0 * M_PI / 3.0))},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // All copies come from the same original, so the angle has to advance from one call to the
    // next.
    auto copy = graph->CreateNewBeamIdenticalTo("copy" + std::to_string(i), original);
    const ZqPoint3<float> point = FocalPoint(*copy);
    EXPECT_NEAR(point.x, cases[i].x, 1e-5);
    EXPECT_NEAR(point.y, cases[i].y, 1e-5);
    EXPECT_EQ(point.z, 10.0f);
    EXPECT_EQ(copy->GetBeamformerType(), original->GetBeamformerType());
  }
  // Copying must not move the original off the axis.
  EXPECT_EQ(FocalPoint(*original).x, 0.0f);
}

TEST_F(ZqSpatialProcessingGraphBeamsTest, CloneMatchesKeysAndTypesOfTheOtherGraph) {
  auto other = std::shared_ptr<OpenGraph>(UpGraph());
  // Both graphs are up at the same time, so each gets a terminating node of its own.
  auto otherTerminating = MakeTerminatingNode(2);
  auto graph = std::make_unique<OpenGraph>("Clone", &fixture.rig.endpoint, Graph::MuteOnSpeechOff, false, true);
  graph->SetupGraph(fixture.rig.synchronizer, *otherTerminating);
  Create(*other, "p", "rig", ZqBeam::DAS);
  Create(*other, "q", "rig", ZqBeam::DAS);
  // Same key as in the other graph but another type, so this beam has to be replaced and not kept.
  Create(*graph, "q", "rig", ZqBeam::OB);
  Create(*graph, "r", "rig", ZqBeam::DAS);
  std::vector<std::string> removed;
  graph->ConnectToProcessingElementRemovedSignal([&](std::shared_ptr<ZqBeam> beam) { removed.push_back(beam->Key()); });

  graph->CloneBeamsFrom(other);
  std::vector<std::string> keys(graph->GetBeamKeys().begin(), graph->GetBeamKeys().end());
  EXPECT_EQ(keys, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(graph->GetBeam("q")->GetBeamformerType(), ZqBeam::DAS);
  // "r" goes because the other graph lacks it, then "q" because its type differs (OB against DAS).
  // "p" is merely added and so does not appear here.
  EXPECT_EQ(removed, (std::vector<std::string>{"r", "q"}));
  graph->TerminateGraph();
  other->TerminateGraph();
}

TEST_F(ZqSpatialProcessingGraphBeamsTest, SpeedupReachesEveryBeamAndNewOnes) {
  auto graph = UpGraph();
  auto first = Create(*graph, "a");
  // Set between the two creations, so one beam has to be updated and the other has to start with
  // the factor.
  graph->SetSpeedupFactor(2.0);
  auto second = Create(*graph, "b");
  for (const auto& beam : {first, second}) {
    EXPECT_EQ(beam->GetOutputEffectNode()->GetSpeedupFactor(), 2.0);
  }
  EXPECT_EQ(fixture.rig.endpoint.GetSpeedupFactor(), 2.0);
}

TEST_F(ZqSpatialProcessingGraphBeamsTest, DelaysAreTheFirstBeamsThenTheLimiters) {
  for (bool limiter : {false, true}) {
    SCOPED_TRACE(limiter);
    auto graph = UpGraph(limiter);
    // Without a beam there are no delays to report, even with the limiter on.
    EXPECT_TRUE(graph->GetProcessingDelays().empty());
    auto beam = Create(*graph, "b");
    Create(*graph, "c");
    fixture.Feed(2);  // the beamformer knows its rate once audio came
    const auto beamDelays = beam->GetProcessingDelays();
    const auto delays = graph->GetProcessingDelays();
    ASSERT_GE(delays.size(), beamDelays.size());
    // Without the limiter the sizes must be equal, which shows that the second beam adds nothing.
    // With it, further entries follow those of the first beam.
    EXPECT_EQ(delays.size() > beamDelays.size(), limiter);
    for (size_t i = 0; i < beamDelays.size(); ++i) {
      EXPECT_EQ(delays[i].description, beamDelays[i].description);
    }
    graph->TerminateGraph();
  }
}

TEST_F(ZqSpatialProcessingGraphBeamsTest, SignalPathSwitchesBandFiltersOnWhenAsked) {
  for (auto bandFilter : {SignalPath::BandFilterOn, SignalPath::BandFilterOff}) {
    SCOPED_TRACE(bandFilter);
    SignalPath path(&fixture.rig.endpoint, SignalPath::LimiterOff, Graph::MuteOnSpeechOff,
                    SignalPath::UsageModeListening, bandFilter);
    path.SetupGraph(fixture.rig.synchronizer, *terminating);
    // Written again for each beam that is added, so after the copy it holds the state seen for
    // "b".
    bool enabledWhenAdded = true;
    path.ConnectToProcessingElementAddedSignal([&](std::shared_ptr<ZqBeam> beam) {
      enabledWhenAdded = beam->GetOutputEffectNode()->GetParametricEqualizerConfig()->GetHighpassFilter()->IsEnabled();
    });
    auto created =
        path.CreateNewBeam("a", "rig", BeamformingComplexity::Full, ZqBeam::DAS, 1, fixture.rig.Configuration(), {});
    // The copy takes another route than CreateNewBeam, so it is checked for the filters as well.
    auto copied = path.CreateNewBeamIdenticalTo("b", created);
    for (const auto& beam : {created, copied}) {
      const auto equalizer = beam->GetOutputEffectNode()->GetParametricEqualizerConfig();
      if (bandFilter == SignalPath::BandFilterOn) {
        EXPECT_TRUE(equalizer->GetHighpassFilter()->IsEnabled());
        EXPECT_TRUE(equalizer->GetLowpassFilter()->IsEnabled());
      }
    }
    // With the option off no particular state is demanded, only the one recorded while the added
    // signal ran.
    if (bandFilter == SignalPath::BandFilterOff) {
      EXPECT_EQ(created->GetOutputEffectNode()->GetParametricEqualizerConfig()->GetHighpassFilter()->IsEnabled(),
                enabledWhenAdded);
    }
    path.TerminateGraph();
  }
}

TEST_F(ZqSpatialProcessingGraphBeamsTest, BeamsComeAndGoWhileTheTerminatingNodeIsPulled) {
  // Frame ids keep rising across both rounds: the rig's sources remember the last one.
  unsigned long long frame = 123;
  // The plain frame counter needs no atomic: one puller at a time changes it, and join() ends that
  // thread before the next one starts.
  for (bool speechMuting : {false, true}) {
    SCOPED_TRACE(speechMuting);
    auto graph = UpGraph(true, speechMuting);
    std::atomic<bool> stop{false};
    std::thread puller([&] {
      while (!stop) {
        // Held for all sinks of one frame and released before the next, which gives the thread
        // that changes the graph a chance to take the lock.
        ZqReadWriteLock::AutoReadLock lock(fixture.rig.endpoint.GetGraphLock());
        for (const std::string& sink : terminating->ListProcessingSinks()) {
          terminating->GetProcessingSink(sink)->PullSources(frame, false);
        }
        ++frame;
      }
    });
    // Nothing is asserted in this loop; the test fails by crashing, hanging or throwing. The
    // factor alternates between 1 and 2, and the copy outlives its original for a moment.
    for (int round = 0; round < 4; ++round) {
      auto beam = Create(*graph, "a");
      graph->CreateNewBeamIdenticalTo("b", beam);
      graph->SetSpeedupFactor(1.0 + round % 2);
      graph->EraseBeam("a");
      graph->EraseAllBeams();
    }
    // Has to come before join(), which would otherwise wait forever. The graph is torn down after
    // the puller has ended.
    stop = true;
    puller.join();
    graph->TerminateGraph();
  }
}

}  // namespace

}  // namespace zq_spatial_processing_graph_beams_test
