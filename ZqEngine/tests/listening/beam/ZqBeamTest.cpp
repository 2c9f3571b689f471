/*
 * The life of a beam is tested from down to up, through changes of type and back to down.
 * SetupGraph builds the chain: the rig's synchronised source feeds a processing beam of the chosen
 * type, that feeds the beam's own sink, the beam feeds an output node, and this one feeds the left
 * and right sinks of the terminating node. TerminateGraph takes the chain apart, after which the
 * same beam can be set up again. A change of type while up replaces the processing beam and keeps
 * the output node and the spatial controller.
 */
#include <core/listening/anc/AdaptiveNoiseCancellingNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/eraser/RuvodezuEraser.h>

#include "listening/beam/ListeningBeamFixture.h"

#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/beam/ProcessingBeamFactory.h>
#include <core/listening/graph/BeamformerGraph.h>
#include <core/listening/graph/OmniBeamformerGraph.h>
#include <core/listening/graph/SingleMicrophoneListening.h>
#include <core/listening/graph/StereoMicrophone.h>
#include <core/listening/state/ZqProcessingBeamConfigState.h>
#include <core/listening/state/ZqProcessingBeamEqualizerState.h>
#include <core/listening/state/ZqProcessingBeamNoiseSuppressionState.h>
#include <core/listening/state/ZqProcessingBeamOutputState.h>

#include <zqf/thread/ZqReadWriteLock.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Begins with a space because it is appended directly to a method signature.
const std::string kNotUp = " The graph is not up";

// How many sources the sink delivers blocks from in one pull.
size_t Connected(const std::shared_ptr<ZqProcessingSink>& sink) {
  // Static, so that no two calls in the program ask for the same frame number.
  static unsigned long long frame = 0;
  return sink->PullSources(++frame, false).size();
}

template <typename T>
bool IsA(const std::shared_ptr<ZqProcessingBeam>& beam) {
  // Null gives false, and a class derived from T counts as T.
  return std::dynamic_pointer_cast<T>(beam) != nullptr;
}

// Records the beam's signals in order: "type:<n>", "state:<name>" and "config".
struct SignalLog {
  // The callbacks hold this object's address, so a log must stay where it was made.
  explicit SignalLog(ZqBeam& beam)
      : type(beam.ConnectToBeamformerTypeChanged(
            [this](ZqBeam::BeamformerType t) { entries.push_back("type:" + std::to_string(t)); })),
        state(beam.ConnectToStateChanged([this](const std::string& name) { entries.push_back("state:" + name); })),
        config(beam.ConnectToBeamformerConfigurationChanged([this] { entries.push_back("config"); })) {}
  // Declared before the connections, so the list exists when the first signal can arrive and
  // outlives the callbacks.
  std::vector<std::string> entries;
  ZqScopedConnection type;
  ZqScopedConnection state;
  ZqScopedConnection config;
};

}  // namespace

TEST(ZqBeamTest, ANewBeamIsDownAndRefusesWhatNeedsAGraph) {
  ListeningBeamFixture f;
  auto beam = f.MakeBeam(ZqBeam::DAS);
  EXPECT_EQ(beam->GetProcessingNodeName(), "ZqBeam");
  // Source and sink exist from construction on, so others can look them up before the graph is up.
  EXPECT_EQ(beam->ListProcessingSources(), std::vector<std::string>{"BeamformerGraph Source"});
  EXPECT_EQ(beam->ListProcessingSinks(), std::vector<std::string>{"BeamformerGraph Sink"});
  EXPECT_TRUE(beam->GetProcessingSink("")->SupportsMultipleSources());
  EXPECT_EQ(beam->Key(), "beam");
  EXPECT_EQ(beam->GetBeamformerInterpolationFactor(), 1);
  EXPECT_FALSE(beam->IsGraphUp());
  // While the beam is down, pulling and the getters answer null or empty. The calls that need the
  // graph throw instead, as the table below lists.
  EXPECT_EQ(beam->PullData(1), nullptr);
  EXPECT_EQ(beam->GetOutputEffectNode(), nullptr);
  EXPECT_EQ(beam->GetSpatialController(), nullptr);
  EXPECT_EQ(beam->GetSelectedStreamGroupSource(), nullptr);
  EXPECT_TRUE(beam->GetProcessingDelays().empty());
  EXPECT_TRUE(beam->GetStateTypes().empty());
  struct Case {
    std::string expected;
    std::function<void()> call;
  };
  // Each message starts with the signature of the refused method. SetStates refuses even an empty
  // list, so the graph is checked whether or not there is anything to apply. TerminateGraph has a
  // wording of its own.
  const std::vector<Case> cases = {
      {std::string(ZqBeam::kGetStateSignature) + kNotUp, [&] { beam->GetState("ZqProcessingBeamOutputState"); }},
      {std::string(ZqBeam::kGetConfigurationSignature) + kNotUp, [&] { beam->GetCurrentBeamformingConfiguration(); }},
      {std::string(ZqBeam::kSetStatesSignature) + kNotUp, [&] { beam->SetStates({}); }},
      {std::string(ZqBeam::kSetConfigurationSignature) + kNotUp,
       [&] { beam->SetBeamformingConfiguration(f.rig.Configuration()); }},
      {std::string(ZqBeam::kSetSoundSpeedSignature) + kNotUp, [&] { beam->SetSoundSpeed(343.0); }},
      {std::string(ZqBeam::kSetSoloMicrophoneSignature) + kNotUp,
       [&] { beam->SetSelectedSoloMicrophone(0, ArrayDescription::MicrophoneElement{}); }},
      {"void ZqBeam::TerminateGraph() The graph has not been setup", [&] { beam->TerminateGraph(); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqThrownText(c.call), "runtime_error: " + c.expected);
  }
}

TEST(ZqBeamTest, SetUpWiresProcessingBeamOutputNodeAndTerminatingNode) {
  ListeningBeamFixture f;
  auto beam = f.UpBeam(ZqBeam::DAS);
  ASSERT_TRUE(beam->IsGraphUp());
  EXPECT_TRUE(IsA<BeamformerGraph>(beam->GetProcessingBeam()));
  EXPECT_EQ(beam->GetSelectedStreamGroupSource(), f.rig.source);
  const auto node = beam->GetOutputEffectNode();
  ASSERT_NE(node, nullptr);
  // Connected counts delivered blocks and not links, so there must be data in the array before the
  // sinks are pulled.
  f.Feed(3);
  // The processing beam feeds the beam's sink, the beam feeds the output node.
  EXPECT_EQ(Connected(beam->GetProcessingSink("")), 1u);
  EXPECT_EQ(Connected(node->GetProcessingSink("")), 1u);
  // These counts come from the node's connection callback and need no pull.
  for (const auto& sink : f.terminating.ListProcessingSinks()) {
    EXPECT_EQ(f.terminating.counts[sink], 1) << sink;
  }
  EXPECT_EQ(beam->GetSpatialController()->GetSpatialControllableCount(), 1u);

  // A second set-up must be refused without touching the running graph, hence the check for the
  // same output node afterwards.
  EXPECT_EQ(ZqThrownText([&] { beam->SetupGraph(f.rig.Synced(), f.terminating); }),
            "runtime_error: void ZqBeam::SetupGraph(SyncedSource, ZqProcessingNode &) The graph is already setup");
  EXPECT_EQ(beam->GetOutputEffectNode(), node);
  EXPECT_TRUE(beam->IsGraphUp());

  beam->TerminateGraph();
  EXPECT_FALSE(beam->IsGraphUp());
  EXPECT_EQ(beam->GetOutputEffectNode(), nullptr);
  EXPECT_EQ(beam->GetProcessingBeam(), nullptr);
  EXPECT_EQ(Connected(beam->GetProcessingSink("")), 0u);
  // The test's own handle keeps the old output node alive, so its sink can be shown to be
  // disconnected too.
  EXPECT_EQ(Connected(node->GetProcessingSink("")), 0u);
  for (const auto& sink : f.terminating.ListProcessingSinks()) {
    EXPECT_EQ(f.terminating.counts[sink], 0) << sink;
  }

  beam->SetupGraph(f.rig.Synced(), f.terminating);
  // The old node is still held here, so its address cannot be reused and the comparison really
  // tells a new node from the old one.
  EXPECT_NE(beam->GetOutputEffectNode(), node);
  EXPECT_EQ(beam->GetSpatialController()->GetSpatialControllableCount(), 1u);
  beam->TerminateGraph();
}

TEST(ZqBeamTest, RefusesATerminatingNodeWhoseSinksDoNotMatchAndStaysDown) {
  ListeningBeamFixture f;
  auto beam = f.MakeBeam(ZqBeam::DAS);
  // One sink against the two outputs left and right.
  OutputTestNode one({"only"});
  EXPECT_EQ(ZqThrownText([&] { beam->SetupGraph(f.rig.Synced(), one); }),
            "runtime_error: void ZqBeam::SetupGraph(SyncedSource, ZqProcessingNode &) The terminating node's sinks "
            "do not match the output sources");
  EXPECT_FALSE(beam->IsGraphUp());
  // The refusal comes without a half-made connection: the lone sink has no source.
  EXPECT_TRUE(one.Pull("only", 1).empty());
  // The same beam accepts a matching node afterwards, so the failed attempt left it usable.
  beam->SetupGraph(f.rig.Synced(), f.terminating);
  EXPECT_TRUE(beam->IsGraphUp());
  beam->TerminateGraph();
}

TEST(ZqBeamTest, BuildsTheProcessingBeamOfEachType) {
  struct Case {
    // An int and not the enum, so that the table can also hold 17, which is no known type and
    // falls back to the delay-and-sum graph.
    int type;
    std::function<bool(const std::shared_ptr<ZqProcessingBeam>&)> is;
    std::string error;
  };
  const std::vector<Case> cases = {
      {ZqBeam::DAS, IsA<BeamformerGraph>, ""},
      {ZqBeam::OB, IsA<OmniBeamformerGraph>, ""},
      {ZqBeam::SM, IsA<SingleMicrophoneListening>, ""},
      {ZqBeam::STEREO, IsA<StereoMicrophone>, ""},
      {17, IsA<BeamformerGraph>, ""},
      {ZqBeam::ANC, IsA<AdaptiveNoiseCancellingNode>, ""},
      {ZqBeam::AEB, IsA<RuvodezuEraser>, ""},
  };
  for (const auto& c : cases) {
    // A new rig for each case, so that no beam meets connections left by the one before.
    ListeningBeamFixture f;
    const auto type = static_cast<ZqBeam::BeamformerType>(c.type);
    if (!c.error.empty()) {
      EXPECT_EQ(
          ZqThrownText([&] { CreateProcessingBeam(type, &f.rig.endpoint, nullptr, 1, nullptr, f.rig.source.get()); }),
          c.error)
          << c.type;
      continue;
    }
    if (type == ZqBeam::OB || type == ZqBeam::SM || type == ZqBeam::ANC || type == ZqBeam::AEB) {
      // The kind is what matters here; their own tests set them up.
      EXPECT_TRUE(c.is(CreateProcessingBeam(type, &f.rig.endpoint, nullptr, 1, nullptr, f.rig.source.get()))) << c.type;
      continue;
    }
    // The remaining types go through a full set-up, which also shows that the beam brings up the
    // processing beam it made.
    auto beam = f.UpBeam(type);
    EXPECT_TRUE(c.is(beam->GetProcessingBeam())) << c.type;
    EXPECT_TRUE(beam->GetProcessingBeam()->IsGraphUp()) << c.type;
    beam->TerminateGraph();
  }
}

// A beam steered at a point source is clearly louder than one steered away from it.
// A stereo beam plays both of its microphones: its one output is their mean.
TEST(ZqBeamTest, AStereoBeamPlaysBothMicrophones) {
  ListeningBeamFixture f;
  auto beam = f.UpBeam(ZqBeam::STEREO);
  const auto stereo = beam->GetProcessingBeam();
  ASSERT_TRUE(IsA<StereoMicrophone>(stereo));
  // Off to one side, so that the two microphones hear the source at different times.
  const PointSourceSignal signal{{1.0f, 0.0f, 1.0f}, f.rig.microphones, 343.0};
  // From (1, 0, 1) the first microphone of the line is 1.414 m away and the second 1.379 m, so at
  // 343 m/s the sound reaches them about 0.1 ms apart.
  for (int i = 0; i < 3; ++i) f.rig.Feed(signal);
  // Size() counts bytes, so it is divided by the size of a float to get the number of samples.
  const auto samples = [](const std::shared_ptr<const ProcessingBlock>& block) {
    const auto* data = static_cast<const float*>(block->GetData()->Data());
    return std::vector<float>(data, data + block->GetData()->Size() / sizeof(float));
  };
  // All three pulls use the number 7, so that the two channels and their mean belong to the same
  // period.
  const auto left = stereo->GetProcessingSource(StereoMicrophone::kLeftSourceName)->PullData(7);
  const auto right = stereo->GetProcessingSource(StereoMicrophone::kRightSourceName)->PullData(7);
  const auto heard = beam->PullData(7);
  // The blocks are dereferenced next, so a missing one has to end the test here.
  ASSERT_TRUE(left && right && heard);
  const std::vector<float> l = samples(left), r = samples(right), both = samples(heard);
  ASSERT_EQ(both.size(), l.size());
  ASSERT_EQ(r.size(), l.size());
  // With equal channels the mean would equal either of them, and a beam playing just one
  // microphone would pass.
  ASSERT_NE(l, r) << "the microphones hear different sound";
  // Samples of 0.2 on the left and 0.4 on the right must come out as 0.3.
  for (size_t i = 0; i < both.size(); ++i) EXPECT_FLOAT_EQ(both[i], 0.5f * (l[i] + r[i])) << i;
  beam->TerminateGraph();
}

TEST(ZqBeamTest, DelayAndSumBeamHearsAPointSourceWhereItIsSteered) {
  const auto microphones = SunflowerPositions(32, 0.4f);
  const PointSourceSignal signal{{0.1f, 0.0f, 1.0f}, microphones, 343.0};
  // Builds a rig and a beam from scratch for each focus, so no filter or steering state carries
  // over between the levels compared below.
  const auto level = [&](ZqPoint3<float> focus) {
    BeamRig rig(microphones, 256);
    OutputTestNode terminating({"left", "right"});
    ZqBeam beam("beam", ZqBeam::DAS, BeamformingComplexity::Full, &rig.endpoint, 1, rig.Configuration());
    beam.SetupGraph(rig.Synced(), terminating);
    // The same speed as in the signal, so that the steering delays fit the real arrival times.
    // This and the focal point can be set only once the beam is up.
    beam.SetSoundSpeed(343.0);
    beam.GetSpatialController()->GetMainControllable()->SetFocalPoint(focus);
    std::vector<std::shared_ptr<const ProcessingBlock>> blocks;
    for (int period = 0; period < 8; ++period) {
      rig.Feed(signal);
      // The pull runs under the read lock of the graph, taken after the feed and released at the
      // end of each period.
      ZqReadWriteLock::AutoReadLock lock(rig.endpoint.GetGraphLock());
      auto block = beam.GetProcessingSource("")->PullData(static_cast<unsigned long long>(period + 1));
      // Periods 0 to 3 let the beam settle on its focus, and the level is taken from the four
      // blocks of periods 4 to 7.
      if (period >= 4) {
        EXPECT_NE(block, nullptr);
        if (block) blocks.push_back(block);
      }
    }
    beam.TerminateGraph();
    return BlocksRms(blocks);
  };
  const double onTarget = level(signal.position);
  // A silent beam has the level 0, which would make the ratio below meaningless.
  ASSERT_GT(onTarget, 0.0);
  for (const ZqPoint3<float> away : {ZqPoint3<float>{1.0f, 0.0f, 1.0f}, ZqPoint3<float>{-0.8f, 0.5f, 1.0f}}) {
    // 8 dB means that the level on target is at least about 2.5 times the level beside it.
    EXPECT_GE(20.0 * std::log10(onTarget / level(away)), 8.0) << away.x << " " << away.y;
  }
}

TEST(ZqBeamTest, SwitchingTypeOnADownBeamStoresItAndSignals) {
  ListeningBeamFixture f;
  auto beam = f.MakeBeam(ZqBeam::DAS);
  SignalLog log(*beam);
  // Setting the type the beam already has is no change and sends no signal.
  beam->SetBeamformerType(ZqBeam::DAS);
  EXPECT_TRUE(log.entries.empty());
  beam->SetBeamformerType(ZqBeam::OB);
  EXPECT_EQ(beam->GetBeamformerType(), ZqBeam::OB);
  // The number is the enum value of OB. The type signal comes before the state signal.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"type:5", "state:ZqProcessingBeamConfigState"}));
  beam->SetupGraph(f.rig.Synced(), f.terminating);
  // The type stored while down decides what the set-up builds.
  EXPECT_TRUE(IsA<OmniBeamformerGraph>(beam->GetProcessingBeam()));
  beam->TerminateGraph();
}

TEST(ZqBeamTest, SwitchingTypeWhileUpKeepsOutputNodeAndFocalPoint) {
  ListeningBeamFixture f;
  auto beam = f.UpBeam(ZqBeam::DAS);
  const auto node = beam->GetOutputEffectNode();
  node->SetVolumeInDb(-6.0f, false);
  const auto controller = beam->GetSpatialController();
  const ZqPoint3<float> focus(0.3f, -0.2f, 2.0f);
  controller->GetMainControllable()->SetFocalPoint(focus);
  // Connected after the volume and the focal point are set, so those changes are not in the log.
  SignalLog log(*beam);
  // 17 is no known type and builds a delay-and-sum graph like DAS.
  for (const auto type : {static_cast<ZqBeam::BeamformerType>(17), ZqBeam::DAS}) {
    log.entries.clear();
    beam->SetBeamformerType(type);
    EXPECT_EQ(beam->GetBeamformerType(), type);
    EXPECT_EQ(beam->GetOutputEffectNode(), node);
    EXPECT_EQ(beam->GetSpatialController(), controller);
    EXPECT_NEAR(node->GetVolumeInDb(), -6.0f, 1e-4);
    // The switch put in a new processing beam, which needs fresh periods before the sinks deliver
    // again.
    f.Feed(3);
    EXPECT_EQ(Connected(node->GetProcessingSink("")), 1u);
    EXPECT_EQ(Connected(beam->GetProcessingSink("")), 1u) << type;
    ASSERT_FALSE(log.entries.empty());
    // Just the last two entries are fixed: replacing the parts of a running graph may signal other
    // states before them.
    EXPECT_EQ(log.entries[log.entries.size() - 2], "type:" + std::to_string(type));
    EXPECT_EQ(log.entries.back(), "state:ZqProcessingBeamConfigState");
  }
  EXPECT_TRUE(IsA<BeamformerGraph>(beam->GetProcessingBeam()));
  ASSERT_TRUE(controller->HasMainControllable());
  // The controller is the same object, but its controllable comes from the processing beam, which
  // was replaced. The focal point must therefore have been carried over to the new one.
  const auto moved = controller->GetMainControllable()->GetFocalPoint();
  EXPECT_NEAR(moved.x, focus.x, 1e-6);
  EXPECT_NEAR(moved.y, focus.y, 1e-6);
  EXPECT_NEAR(moved.z, focus.z, 1e-6);
  beam->TerminateGraph();
}

TEST(ZqBeamTest, AFailedSwitchKeepsTheBeamUpAndSilentUntilTheNextSetUp) {
  ListeningBeamFixture f;
  auto beam = f.UpBeam(ZqBeam::DAS);
  SignalLog log(*beam);
  // Without its synchroniser no new super beamformer can be made.
  f.rig.synchronizer.reset();
  EXPECT_THAT(ZqThrownText([&] { beam->SetBeamformerType(ZqBeam::OB); }),
              ::testing::HasSubstr("Synchronizer object is not good."));
  // The new type is stored and signalled although building its processing beam threw.
  EXPECT_EQ(beam->GetBeamformerType(), ZqBeam::OB);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"type:5", "state:ZqProcessingBeamConfigState"}));
  // The graph still counts as up, but without a processing beam: a pull gives null and the spatial
  // controller has nothing left to steer.
  EXPECT_TRUE(beam->IsGraphUp());
  EXPECT_EQ(beam->GetProcessingBeam(), nullptr);
  EXPECT_EQ(beam->PullData(3), nullptr);
  EXPECT_EQ(beam->GetSpatialController()->GetSpatialControllableCount(), 0u);
  // Allowed because the beam still counts as up, and needed because SetupGraph refuses a beam that
  // is up.
  beam->TerminateGraph();
  // The synchroniser has to be back before the set-up. The beam is down by now, so the change of
  // type below only stores the value and SetupGraph does the building.
  f.rig.synchronizer = StreamDataSynchronizer::Create({f.rig.source});
  beam->SetBeamformerType(ZqBeam::DAS);
  beam->SetupGraph(f.rig.Synced(), f.terminating);
  EXPECT_TRUE(IsA<BeamformerGraph>(beam->GetProcessingBeam()));
  EXPECT_EQ(beam->GetSpatialController()->GetSpatialControllableCount(), 1u);
  beam->TerminateGraph();
}
