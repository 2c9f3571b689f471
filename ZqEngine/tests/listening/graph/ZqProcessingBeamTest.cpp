#include <core/listening/graph/ZqProcessingBeam.h>

#include "listening/graph/ListeningTestNodes.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <core/graph/node/ZqProcessingSource.h>
#include <core/scene/ZqSceneState.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_processing_beam_test {

namespace {

// A beam whose sources hand out blocks of the values 1, 2, ... in name order; records its own
// set-up and tear-down calls and fails its set-up on request.
class TestBeam : public ZqProcessingBeam {
 public:
  explicit TestBeam(const std::vector<std::string>& sources)
      : ZqProcessingBeam("Test beam", MakeSources(sources), {}, nullptr, nullptr, 3, nullptr) {}

  void SetSoundSpeed(double) override {}
  ZqScopedConnection ConnectToBeamformerConfigurationChanged(std::function<void()>) const override { return {}; }
  std::shared_ptr<const BeamformingConfiguration> GetCurrentBeamformingConfiguration() const override {
    return nullptr;
  }
  void SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>) override {}

  using ZqProcessingBeam::GetOutputNode;
  using ZqProcessingBeam::GetSyncedSource;
  using ZqProcessingBeam::SignalStateChanged;

  std::vector<std::string> calls;
  bool failSetup = false;

 protected:
  void SetupBeamGraph() override {
    calls.push_back(IsGraphUp() ? "setup while up" : "setup");
    if (failSetup) {
      throw std::runtime_error("inner set-up failed");
    }
  }
  void TerminateBeamGraph() override { calls.push_back("terminate"); }

 private:
  static std::vector<std::pair<std::string, PullFunction>> MakeSources(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, PullFunction>> sources;
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& name : names) {
      const float value = static_cast<float>(std::find(sorted.begin(), sorted.end(), name) - sorted.begin() + 1);
      sources.emplace_back(name, [value](unsigned long long frame) {
        auto data = ZqHeapDataBlock::Create(sizeof(float));
        *static_cast<float*>(data->Data()) = value;
        return std::make_shared<const AudioProcessingBlock>(ZqTimestamp(static_cast<long long>(frame)), StreamEvent{},
                                                            data, AudioProcessingBlock::kAudioDataTypeFloat, 48000.0, 1,
                                                            0);
      });
    }
    return sources;
  }
};

SyncedSource MakeSyncedSource() { return SyncedSource{std::make_shared<FakeStreamGroupSource>("S"), {}}; }

// The values each sink of the output node receives, one list per sink in name order.
std::vector<std::vector<float>> Received(OutputTestNode& output, unsigned long long frame) {
  std::vector<std::vector<float>> received;
  for (const auto& sink : output.ListProcessingSinks()) {
    received.push_back(output.Pull(sink, frame));
  }
  return received;
}

}  // namespace

TEST(ZqProcessingBeamTest, PairsOutputSinksWithSourcesByName) {
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::vector<std::string> sinks;
    std::vector<std::vector<float>> expected;  // per sink in name order: values of source 1, 2
  };
  const std::vector<Case> cases = {
      {"one source, one sink", {"only"}, {"in"}, {{1.0f}}},
      {"one source, two sinks", {"only"}, {"a", "b"}, {{1.0f}, {1.0f}}},
      {"two sources, two sinks", {"right", "left"}, {"sink 2", "sink 1"}, {{1.0f}, {2.0f}}},
      {"two sources, one sink", {"right", "left"}, {"in"}, {{1.0f}}},
      {"two sources, no sink", {"right", "left"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBeam beam(c.sources);
    OutputTestNode output(c.sinks);
    beam.SetupGraph(MakeSyncedSource(), output, BeamformingComplexity::Reduced);
    EXPECT_TRUE(beam.IsGraphUp());
    EXPECT_EQ(beam.GetBeamformingComplexity(), BeamformingComplexity::Reduced);
    EXPECT_EQ(Received(output, 1), c.expected);
    EXPECT_EQ(beam.calls, std::vector<std::string>({"setup"}));

    beam.TerminateGraph();
    EXPECT_FALSE(beam.IsGraphUp());
    EXPECT_EQ(beam.GetOutputNode(), nullptr);
    EXPECT_EQ(beam.GetSyncedSource().source, nullptr);
    for (const auto& sink : output.ListProcessingSinks()) {
      EXPECT_TRUE(output.Pull(sink, 2).empty()) << sink;
    }
    EXPECT_EQ(beam.calls, std::vector<std::string>({"setup", "terminate"}));
  }
}

TEST(ZqProcessingBeamTest, RefusesCountsThePairingCannotServe) {
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::vector<std::string> sinks;
  };
  const std::vector<Case> cases = {
      {"no source", {}, {"in"}},
      {"three sources", {"a", "b", "c"}, {"in"}},
      {"two sources, three sinks", {"a", "b"}, {"x", "y", "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBeam beam(c.sources);
    OutputTestNode output(c.sinks);
    EXPECT_EQ(ZqThrownText([&] { beam.SetupGraph(MakeSyncedSource(), output, BeamformingComplexity::Full); }),
              std::string("runtime_error: ") + ZqProcessingBeam::kSetupGraphSignature +
                  " Unsupported number of sources or sinks");
    EXPECT_FALSE(beam.IsGraphUp());
    EXPECT_TRUE(beam.calls.empty());
  }
}

TEST(ZqProcessingBeamTest, RefusesSetupAndTeardownInTheWrongState) {
  const std::string setup = std::string("runtime_error: ") + ZqProcessingBeam::kSetupGraphSignature;
  TestBeam beam({"only"});
  OutputTestNode output({"in"});
  OutputTestNode other({"in"});

  EXPECT_EQ(ZqThrownText([&] { beam.TerminateGraph(); }),
            "runtime_error: void ZqProcessingBeam::TerminateGraph() The graph has not been setup");
  EXPECT_EQ(ZqThrownText([&] { beam.SetupGraph(SyncedSource{}, output, BeamformingComplexity::Full); }),
            setup + " The graph only only supports one source");
  EXPECT_FALSE(beam.IsGraphUp());
  EXPECT_TRUE(beam.calls.empty());

  beam.SetupGraph(MakeSyncedSource(), output, BeamformingComplexity::Full);
  EXPECT_EQ(ZqThrownText([&] { beam.SetupGraph(MakeSyncedSource(), other, BeamformingComplexity::Reduced); }),
            setup + " The graph is already setup");
  // The first set-up stays intact.
  EXPECT_EQ(beam.GetOutputNode(), &output);
  EXPECT_EQ(beam.GetBeamformingComplexity(), BeamformingComplexity::Full);
  EXPECT_EQ(output.Pull("in", 1), std::vector<float>({1.0f}));
  EXPECT_TRUE(other.Pull("in", 1).empty());
}

TEST(ZqProcessingBeamTest, SetsUpAgainOnAnotherOutputNodeWithoutOldConnections) {
  TestBeam beam({"right", "left"});
  OutputTestNode first({"a", "b"});
  OutputTestNode second({"a", "b"});
  beam.SetupGraph(MakeSyncedSource(), first, BeamformingComplexity::Full);
  beam.TerminateGraph();
  beam.SetupGraph(MakeSyncedSource(), second, BeamformingComplexity::Full);
  EXPECT_EQ(Received(first, 1), (std::vector<std::vector<float>>{{}, {}}));
  EXPECT_EQ(Received(second, 1), (std::vector<std::vector<float>>{{1.0f}, {2.0f}}));
  // A third set-up on the first node after a tear-down finds its sinks free again.
  beam.TerminateGraph();
  beam.SetupGraph(MakeSyncedSource(), first, BeamformingComplexity::Full);
  EXPECT_EQ(Received(first, 2), (std::vector<std::vector<float>>{{1.0f}, {2.0f}}));
}

TEST(ZqProcessingBeamTest, FailedInnerSetupLeavesTheBeamDownAndUnwired) {
  TestBeam beam({"only"});
  OutputTestNode output({"in"});
  beam.failSetup = true;
  EXPECT_EQ(ZqThrownText([&] { beam.SetupGraph(MakeSyncedSource(), output, BeamformingComplexity::Full); }),
            "runtime_error: inner set-up failed");
  EXPECT_FALSE(beam.IsGraphUp());
  EXPECT_NE(beam.GetSyncedSource().source, nullptr);
  EXPECT_TRUE(output.Pull("in", 1).empty());

  beam.failSetup = false;
  beam.SetupGraph(MakeSyncedSource(), output, BeamformingComplexity::Full);
  EXPECT_EQ(output.Pull("in", 2), std::vector<float>({1.0f}));
}

TEST(ZqProcessingBeamTest, FailedWiringTakesBackTheConnectionsItMade) {
  TestBeam beam({"only"});
  OutputTestNode output({"a", "b"});
  // Sink "b" is taken already, so the second connection fails after the first was made.
  UpstreamTestNode occupant;
  output.GetProcessingSink("b")->ConnectToSource(occupant.GetProcessingSource("out"));
  EXPECT_NE(ZqThrownText([&] { beam.SetupGraph(MakeSyncedSource(), output, BeamformingComplexity::Full); }),
            "(nothing thrown)");
  EXPECT_FALSE(beam.IsGraphUp());
  EXPECT_TRUE(output.Pull("a", 1).empty());
  EXPECT_EQ(beam.calls, std::vector<std::string>({"setup", "terminate"}));

  output.GetProcessingSink("b")->DisconnectFromSource(occupant.GetProcessingSource("out"));
  beam.SetupGraph(MakeSyncedSource(), output, BeamformingComplexity::Full);
  EXPECT_EQ(output.Pull("b", 2), std::vector<float>({1.0f}));
}

TEST(ZqProcessingBeamTest, DefaultStatesAreEmptyAndUnknown) {
  TestBeam beam({"only"});
  EXPECT_TRUE(beam.GetStateTypes().empty());
  for (const std::string type : {"SpatialControllerState", "", "SingleMicrophoneListeningState"}) {
    EXPECT_EQ(ZqThrownText([&] { beam.GetState(type); }),
              std::string("runtime_error: ") + ZqProcessingBeam::kGetStateSignature + " Unknown state type " + type);
  }
  beam.SetState(nullptr);

  std::vector<std::string> changed;
  {
    ZqScopedConnection connection =
        beam.ConnectToStateChanged([&](const std::string& type) { changed.push_back(type); });
    beam.SignalStateChanged("A");
  }
  beam.SignalStateChanged("B");
  EXPECT_EQ(changed, std::vector<std::string>({"A"}));
  EXPECT_EQ(beam.GetInterpolationFactor(), 3);
}

}  // namespace zq_processing_beam_test
