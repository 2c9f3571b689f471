/*
 * Feeds hand-made float blocks to a node without beams and checks what comes out. Two upstream
 * test nodes act as the signal and reference beams; Pull loads both and pulls the node's source
 * under a new frame number. The output runs through phases counted in blocks: the plain signal
 * during the warm-up, then a fade, then the chosen filter alone. A test of the filter's own result
 * therefore has to pull kWarmUpBlocks + kFadeBlocks blocks first. Further tests cover the node's
 * state, its errors and the calls that need a beam graph.
 */
#include <core/listening/anc/AdaptiveNoiseCancellingNode.h>

#include "listening/graph/ListeningTestNodes.h"
#include "scene/ZqSharedState.h"

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/listening/state/AdaptiveNoiseCancellingNodeState.h>
#include <core/scene/ZqSceneStateRegistry.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace adaptive_noise_cancelling_node_test {

namespace {

using Node = AdaptiveNoiseCancellingNode;

std::shared_ptr<const ProcessingBlock> FloatBlock(const std::vector<float>& samples, long long timestamp = 0) {
  // The block's size is in bytes, and the samples are copied into it, so the vector passed in may
  // be a temporary.
  auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(samples.size() * sizeof(float)));
  std::memcpy(data->Data(), samples.data(), samples.size() * sizeof(float));
  return std::make_shared<const AudioProcessingBlock>(ZqTimestamp(timestamp), StreamEvent{}, data,
                                                      AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1, 0);
}

std::vector<float> Samples(const std::shared_ptr<const ProcessingBlock>& block) {
  const auto* data = static_cast<const float*>(block->GetData()->Data());
  // Size() counts bytes, so 128 of them make 32 samples. The pointer pair selects the vector's
  // range constructor, which copies, so the result outlives the block.
  return {data, data + block->GetData()->Size() / sizeof(float)};
}

// A node whose "signal" and "noise" sinks are fed by test nodes, block by block, without beams.
struct Rig {
  // Endpoint, controller and configuration are null, so no beam graph is set up and the sinks are
  // wired by hand. `signal` and `noise` are declared before `node`, which is therefore destroyed
  // before them.
  explicit Rig(Node::FilterType type) : node(nullptr, nullptr, type, false, 1, nullptr) {
    node.GetProcessingSink(Node::kSignalSinkName)->ConnectToSource(signal->GetProcessingSource("out"));
    node.GetProcessingSink(Node::kNoiseSinkName)->ConnectToSource(noise->GetProcessingSource("out"));
  }
  // One pull with the two blocks.
  std::vector<float> Pull(const std::vector<float>& s, const std::vector<float>& r) {
    // The signal's time moves with the frame, 1001 on the first pull, while the noise block keeps
    // time 0. `frame` itself goes up in the pull below.
    signal->block = FloatBlock(s, 1000 + frame);
    noise->block = FloatBlock(r);
    const auto block = node.GetProcessingSource(Node::kSourceName)->PullData(static_cast<unsigned long long>(frame++));
    if (!block) {
      // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
      // an empty vector stands for the missing block.
      ADD_FAILURE() << "no block";
      return {};
    }
    return Samples(block);
  }

  std::shared_ptr<UpstreamTestNode> signal = std::make_shared<UpstreamTestNode>();
  std::shared_ptr<UpstreamTestNode> noise = std::make_shared<UpstreamTestNode>();
  Node node;
  long long frame = 1;
};

std::shared_ptr<const AdaptiveNoiseCancellingNodeState> StateOf(const Node& node) {
  // The cast gives null if the node answers with a state of another type.
  return std::dynamic_pointer_cast<const AdaptiveNoiseCancellingNodeState>(
      node.GetState(AdaptiveNoiseCancellingNodeState::kTypeName));
}

// Mean square of the samples: a sine of amplitude 0.01 has 0.0001 / 2 = 5e-5. The vector must not
// be empty, as 0 / 0 would give NaN.
double Power(const std::vector<float>& samples) {
  double sum = 0.0;
  for (float v : samples) sum += double(v) * v;
  return sum / static_cast<double>(samples.size());
}

}  // namespace

TEST(AdaptiveNoiseCancellingNodeTest, WarmsUpThenFadesTheProcessedSignalInOver128Blocks) {
  constexpr int n = 32;
  const std::vector<float> ones(n, 1.0f);
  struct Case {
    const char* name;
    Node::FilterType type;
    std::vector<float> reference;
    float processed;  // output once faded in
  };
  const Case cases[] = {
      {"normal passes through", Node::Normal, std::vector<float>(n, 0.25f), 1.0f},
      {"phase inversion of an equal reference fades to silence", Node::PhaseInvert, ones, 0.0f},
      {"phase inversion subtracts", Node::PhaseInvert, std::vector<float>(n, 0.25f), 0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The warm-up and the fade are counted within the node, so each case starts with a new one.
    Rig rig(c.type);
    for (int block = 0; block < Node::kWarmUpBlocks; ++block) {
      // Compared exactly: during the warm-up the reference has no influence on the output.
      EXPECT_EQ(rig.Pull(ones, c.reference), ones) << block;
    }
    // Gain g falls by 1 / (128 n) per sample: the output is g s + (1 - g) processed.
    for (int block = 0; block < Node::kFadeBlocks; ++block) {
      const auto out = rig.Pull(ones, c.reference);
      ASSERT_EQ(out.size(), static_cast<size_t>(n));
      for (int i = 0; i < n; i += 7) {
        // Halfway, at block 64 and sample 0, g = 1 - 2048 / 4096 = 0.5; with a processed value of
        // 0.75 the output is 0.5 + 0.5 * 0.75 = 0.875.
        const float g = 1.0f - static_cast<float>(block * n + i) / (128.0f * n);
        EXPECT_NEAR(out[i], g + (1.0f - g) * c.processed, 1e-4f) << block << " " << i;
      }
    }
    for (int block = 0; block < 5; ++block) {
      // The last faded sample still had g = 1 / 4096. From here no rest of the plain signal may
      // remain, so the comparison is exact.
      EXPECT_EQ(rig.Pull(ones, c.reference), std::vector<float>(n, c.processed)) << block;
    }
  }
}

TEST(AdaptiveNoiseCancellingNodeTest, AdaptiveCancellingRemovesTheCorrelatedNoise) {
  // The signal beam hears a faint tone and the noise through a short path; the reference beam
  // hears the noise alone. After warm-up, fade and convergence the noise must be gone.
  constexpr int n = 256;
  // Measuring starts at block 220, so the warm-up, the 128 fade blocks and the convergence have to
  // fit before it. Longer phases in the node need more blocks here.
  constexpr int blocks = 240;
  // The fixed seed repeats the same noise on each run, so the limits below are not met or missed
  // by chance.
  std::mt19937 random(11);
  std::normal_distribution<float> gauss(0.0f, 0.5f);
  std::vector<float> noise(static_cast<size_t>(n * blocks));
  for (auto& v : noise) v = gauss(random);
  // The squares of the taps add up to 0.7525; with a noise variance of 0.25 the noise reaches the
  // signal beam with a power of about 0.188.
  const std::vector<float> path = {0.8f, 0.0f, -0.3f, 0.15f};
  std::vector<float> primary(noise.size());
  for (size_t t = 0; t < primary.size(); ++t) {
    float v = 0.01f * static_cast<float>(std::sin(0.07 * static_cast<double>(t)));
    // `k <= t` keeps the unsigned t - k from wrapping around and treats the noise before the start
    // as silence.
    for (size_t k = 0; k < path.size() && k <= t; ++k) v += path[k] * noise[t - k];
    primary[t] = v;
  }
  struct Case {
    const char* name;
    int32_t algorithm;
    AdaptiveNoiseCancellingNodeState state;
  };
  const Case cases[] = {
      {"NLMS", 0, AdaptiveNoiseCancellingNodeState(Node::AdaptiveNoiseCancelling, 0, 31, 0.5f, 1, 1, 1e-6f)},
      {"affine projection", 1,
       AdaptiveNoiseCancellingNodeState(Node::AdaptiveNoiseCancelling, 1, 31, 0.3f, 4, 1, 1e-6f)},
      {"NLMS OCF", 2, AdaptiveNoiseCancellingNodeState(Node::AdaptiveNoiseCancelling, 2, 31, 0.3f, 4, 3, 1e-6f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Node::Normal);
    // The node begins as Normal and gets filter type and algorithm through the state. The order of
    // 31 is well above the path's four taps, so the filter has room to model the whole path.
    rig.node.SetState(std::make_shared<AdaptiveNoiseCancellingNodeState>(c.state));
    EXPECT_EQ(StateOf(rig.node)->GetUpdateAlgorithm(), c.algorithm);
    std::vector<float> lastOut, lastIn;
    for (int b = 0; b < blocks; ++b) {
      const std::vector<float> s(primary.begin() + b * n, primary.begin() + (b + 1) * n);
      const std::vector<float> r(noise.begin() + b * n, noise.begin() + (b + 1) * n);
      const auto out = rig.Pull(s, r);
      // Keeps the last 20 blocks, 5120 samples, of output and input for the comparison of power.
      if (b >= blocks - 20) {
        lastOut.insert(lastOut.end(), out.begin(), out.end());
        lastIn.insert(lastIn.end(), s.begin(), s.end());
      }
    }
    const double drop = 10.0 * std::log10(Power(lastIn) / Power(lastOut));
    // 25 dB below 0.188 is about 6e-4. The limit on the remaining power is the tighter one: 2e-4
    // is a drop of nearly 30 dB.
    EXPECT_GT(drop, 25.0) << Power(lastIn) << " -> " << Power(lastOut);
    // What is left is the tone (power 5e-5).
    EXPECT_LT(Power(lastOut), 2e-4);
  }
}

TEST(AdaptiveNoiseCancellingNodeTest, AnEmptyBeamGivesNoBlock) {
  struct Case {
    const char* name;
    bool signal;
    bool noise;
  };
  const Case cases[] = {{"no signal", false, true}, {"no noise", true, false}, {"neither", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built without the Rig, which connects both sinks. Both sources hold a block in each case, so
    // the missing connection alone decides the outcome.
    Node node(nullptr, nullptr, Node::PhaseInvert, false, 1, nullptr);
    auto signal = std::make_shared<UpstreamTestNode>();
    auto noise = std::make_shared<UpstreamTestNode>();
    signal->block = FloatBlock({1.0f});
    noise->block = FloatBlock({1.0f});
    if (c.signal) node.GetProcessingSink(Node::kSignalSinkName)->ConnectToSource(signal->GetProcessingSource("out"));
    if (c.noise) node.GetProcessingSink(Node::kNoiseSinkName)->ConnectToSource(noise->GetProcessingSource("out"));
    EXPECT_EQ(node.ProcessAudio(1), nullptr);
  }
}

TEST(AdaptiveNoiseCancellingNodeTest, AnswersAFloatBlockOfItsOwnWithTheSignalsTimeAndRate) {
  Rig rig(Node::Normal);
  rig.signal->block = FloatBlock({1.0f, 2.0f, 3.0f}, 777);
  // Made with the default time 0, so a timestamp of 777 in the answer has to come from the signal.
  rig.noise->block = FloatBlock({0.0f, 0.0f, 0.0f});
  const auto first = rig.node.ProcessAudio(1);
  rig.signal->block = FloatBlock({4.0f, 5.0f, 6.0f}, 778);
  // `first` is still held during this call and read afterwards; if it shared memory with the
  // node's buffer, it would then show 4, 5, 6.
  const auto second = rig.node.ProcessAudio(2);
  ASSERT_TRUE(first && second);
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(first);
  EXPECT_EQ(audio->GetTimestamp(), ZqTimestamp(777));
  EXPECT_EQ(audio->GetDataType(), AudioProcessingBlock::kAudioDataTypeFloat);
  EXPECT_EQ(audio->GetSampleRate(), 44100.0);
  EXPECT_EQ(audio->GetNumberOfChannels(), 1);
  // The next pull reuses the node's buffer, not the answered block.
  EXPECT_EQ(Samples(first), std::vector<float>({1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(Samples(second), std::vector<float>({4.0f, 5.0f, 6.0f}));
}

TEST(AdaptiveNoiseCancellingNodeTest, UnknownFilterTypeFailsOnceTheWarmUpIsOver) {
  Rig rig(Node::Normal);
  // SetState accepts the unknown type. The filter type is looked at when the first processed block
  // is due, so the error comes out of ProcessAudio.
  rig.node.SetState(std::make_shared<AdaptiveNoiseCancellingNodeState>(7));
  const std::vector<float> ones(4, 1.0f);
  for (int block = 0; block < Node::kWarmUpBlocks; ++block) {
    EXPECT_EQ(rig.Pull(ones, ones), ones);
  }
  EXPECT_EQ(ZqThrownText([&] { rig.node.ProcessAudio(99); }),
            std::string("runtime_error: ") + Node::kProcessAudioSignature + ": Unknown filter type.");
}

TEST(AdaptiveNoiseCancellingNodeTest, StateRoundTripsAndOnlyAChangeRestartsTheFade) {
  Rig rig(Node::PhaseInvert);
  const auto initial = StateOf(rig.node);
  ASSERT_TRUE(initial);
  // The values the constructor gives the filter have to equal the state's defaults, or a node and
  // a state made from the same filter type would differ.
  EXPECT_TRUE(initial->IsEqual(ZqSharedState(AdaptiveNoiseCancellingNodeState(Node::PhaseInvert))));
  EXPECT_TRUE(rig.node.GetStateTypes().count(AdaptiveNoiseCancellingNodeState::kTypeName));

  // Through the registry's key-value form and back into a node.
  const auto restored = ZqSceneStateRegistry::GetInstance().CreateSceneState(
      AdaptiveNoiseCancellingNodeState::kTypeName, initial->AsList());
  // `restored` is a separate object, so equality is by value: the key-value list has to carry each
  // setting that IsEqual looks at.
  EXPECT_TRUE(restored->IsEqual(initial));

  const std::vector<float> ones(8, 1.0f);
  // Brings the node to the end of the fade, where equal inputs cancel to 0. From then on a 1 in
  // the output shows that the fade has begun again.
  for (int block = 0; block < Node::kWarmUpBlocks + Node::kFadeBlocks; ++block) {
    rig.Pull(ones, ones);
  }
  EXPECT_EQ(rig.Pull(ones, ones), std::vector<float>(8, 0.0f));

  struct Case {
    const char* name;
    AdaptiveNoiseCancellingNodeState state;
    bool restartsFade;
  };
  // The order of the cases matters, since each state is held against the one the case before left
  // in the node. "another order" goes from 441 to 100 and keeps the step size of 0.02, and
  // "another algorithm" then changes 0 to 1 alone.
  const Case cases[] = {
      {"the values in use", AdaptiveNoiseCancellingNodeState(Node::PhaseInvert), false},
      {"a restored copy", *std::dynamic_pointer_cast<const AdaptiveNoiseCancellingNodeState>(restored), false},
      {"another step size", AdaptiveNoiseCancellingNodeState(Node::PhaseInvert, 0, 441, 0.02f), true},
      {"another order", AdaptiveNoiseCancellingNodeState(Node::PhaseInvert, 0, 100, 0.02f), true},
      {"another algorithm", AdaptiveNoiseCancellingNodeState(Node::PhaseInvert, 1, 100, 0.02f), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.node.SetState(std::make_shared<AdaptiveNoiseCancellingNodeState>(c.state));
    EXPECT_TRUE(StateOf(rig.node)->IsEqual(ZqSharedState(c.state)));
    // A restarted fade begins at the plain signal again.
    EXPECT_EQ(rig.Pull(ones, ones)[0], c.restartsFade ? 1.0f : 0.0f);
    // Gives a restarted fade the blocks it needs, so that the next case can tell a new restart
    // from an old one still running.
    for (int block = 0; block < Node::kFadeBlocks; ++block) {
      rig.Pull(ones, ones);
    }
  }

  // Other states go to the base, which ignores them.
  rig.node.SetState(nullptr);
  // The null state before this line must leave the settings of the last case in place.
  EXPECT_TRUE(StateOf(rig.node)->IsEqual(ZqSharedState(cases[4].state)));
  EXPECT_EQ(ZqThrownText([&] { rig.node.GetState("Other"); }).rfind("runtime_error: ", 0), 0u);
}

TEST(AdaptiveNoiseCancellingNodeTest, AnUnknownAlgorithmFailsAfterTheFilterTypeWasTaken) {
  Rig rig(Node::AdaptiveNoiseCancelling);
  EXPECT_EQ(ZqThrownText(
                [&] { rig.node.SetState(std::make_shared<AdaptiveNoiseCancellingNodeState>(Node::PhaseInvert, 9)); }),
            "runtime_error: Not implemented");
  // The filter type is taken before the algorithm is tried, so the exception leaves a partly
  // applied state: phase inversion is set, while the algorithm is still 0 and not 9. A caller that
  // catches it cannot assume the old state.
  const auto state = StateOf(rig.node);
  EXPECT_EQ(state->GetFilterType(), Node::PhaseInvert);
  EXPECT_EQ(state->GetUpdateAlgorithm(), 0);
}

TEST(AdaptiveNoiseCancellingNodeTest, BeamOperationsNeedTheGraph) {
  Node node(nullptr, nullptr, Node::AdaptiveNoiseCancelling, true, 1, nullptr);
  const std::string tail = " The beamformerGraph is not setup";
  struct Case {
    const char* signature;
    std::function<void()> call;
  };
  // SetBeamformingConfiguration gets a null configuration and still has to report the missing
  // graph, so the graph is checked first.
  const Case cases[] = {
      {Node::kSetSoundSpeedSignature, [&] { node.SetSoundSpeed(340.0); }},
      {Node::kConnectSignature, [&] { node.ConnectToBeamformerConfigurationChanged([] {}); }},
      {Node::kGetConfigurationSignature, [&] { node.GetCurrentBeamformingConfiguration(); }},
      {Node::kSetConfigurationSignature, [&] { node.SetBeamformingConfiguration(nullptr); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText(c.call), std::string("runtime_error: ") + c.signature + tail);
  }
  // The signatures are part of the error texts. They are spelled out here because the loop above
  // takes them from the node's constants and would not notice a change in those.
  EXPECT_EQ(std::string(Node::kSetSoundSpeedSignature),
            "virtual void AdaptiveNoiseCancellingNode::SetSoundSpeed(double)");
  EXPECT_EQ(std::string(Node::kConnectSignature),
            "virtual ZqScopedConnection "
            "AdaptiveNoiseCancellingNode::ConnectToBeamformerConfigurationChanged(std::function<void ()>) const");
  // Nothing to place from while down.
  const ZqPoint3<float> origin(0.0f, 0.0f, 0.0f);
  // Unlike the calls above, this one does not throw without a graph but answers the origin.
  EXPECT_EQ(node.CalculateRefBeamPosition(), origin);
}

}  // namespace adaptive_noise_cancelling_node_test
