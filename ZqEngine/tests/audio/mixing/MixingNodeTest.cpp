/*
 * Tests the mixing of several audio sources into one block, for MixingNode with one mono mix and
 * StereoMixingNode with two sides. Scripted sources are connected to a sink, and a pull on the
 * mixer's source fetches their blocks, scales those that are fading, sums them and runs the
 * effects over the sum. Fades depend on order: a source connected before the first pull starts at
 * full level, one connected later rises from zero. Sources of constant ones make the gain readable
 * directly from the output. The last test rewires the mixer while another thread pulls.
 */
#include "MixingTestNodes.h"

#include <core/audio/mixing/MixingNode.h>
#include <core/audio/mixing/StereoMixingNode.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<float> Constant(float value, size_t count) { return std::vector<float>(count, value); }

void ExpectSamples(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& row) {
  // A size mismatch ends only this helper, which keeps the loop from indexing past the shorter
  // vector; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << row;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FLOAT_EQ(actual[i], expected[i]) << row << " sample " << i;
  }
}

// A node that is not an audio block.
class OtherBlock : public ProcessingBlock {
 public:
  OtherBlock() : ProcessingBlock(ZqTimestamp(0LL), StreamEvent{}, ZqHeapDataBlock::Create(8)) {}
  std::string GetBlockType() const override { return "OtherBlock"; }
  const std::string& GetDataType() const override { return mType; }

 private:
  // The same data type as real audio blocks report, so a check of the data type alone would not
  // turn this block away.
  std::string mType = AudioProcessingBlock::kAudioDataTypeFloat;
};

struct MixCase {
  std::string name;
  std::vector<std::vector<float>> inputs;  // one block per source; empty: the source delivers nothing
  std::vector<float> expected;             // empty: no block
};

// The parameter selects parallel or sequential mixing; both have to give the same results for
// every row.
class MixingNodeMixes : public ::testing::TestWithParam<bool> {};

TEST_P(MixingNodeMixes, SumsTheBlocksOfEverySourceSampleBySample) {
  const bool parallel = GetParam();
  // The mix is as long as the longest block, and a shorter one counts as silence past its end: {1,
  // 2} and {10, 20, 30, 40} give {11, 22, 30, 40}.
  const std::vector<MixCase> cases = {
      {"two sources", {{1, 2, 3}, {10, 20, 30}}, {11, 22, 33}},
      {"one source", {{1, -2}}, {1, -2}},
      {"three sources", {{1, 1}, {2, 2}, {4, 8}}, {7, 11}},
      {"a later block is longer", {{1, 2}, {10, 20, 30, 40}}, {11, 22, 30, 40}},
      {"a later block is shorter", {{1, 2, 3, 4}, {10}}, {11, 2, 3, 4}},
      {"a source delivers nothing", {{}, {5, 6}}, {5, 6}},
      {"no source delivers", {{}, {}}, {}},
      {"no source connected", {}, {}},
  };
  for (const MixCase& row : cases) {
    std::vector<std::string> names;
    for (size_t i = 0; i < row.inputs.size(); ++i) {
      names.push_back("s" + std::to_string(i));
    }
    ScriptedNode sources(names);
    MixingNode mixer(parallel, false);
    for (size_t i = 0; i < row.inputs.size(); ++i) {
      if (!row.inputs[i].empty()) {
        // Each source gets its own timestamp and sample rate, so the checks can tell whose fields
        // the mix took over. With three sources the last has timestamp 102 and rate 24000.
        sources.SetBlock(names[i], MakeSamples(row.inputs[i], StreamEvent::Jumped, 100 + static_cast<long long>(i),
                                               8000.0 * static_cast<double>(i + 1)));
      }
      // Connected even when it has no block, which keeps a silent source distinct from having no
      // source at all.
      mixer.GetProcessingSink(MixingNode::kMonoSink)->ConnectToSource(sources.GetProcessingSource(names[i]));
    }
    const auto mix = mixer.GetProcessingSource(MixingNode::kMonoSource)->PullData(1);
    if (row.expected.empty()) {
      EXPECT_EQ(mix, nullptr) << row.name;
      continue;
    }
    ASSERT_NE(mix, nullptr) << row.name;
    ExpectSamples(SamplesOf(mix), row.expected, row.name);
    const auto audio = ProcessingBlock::As<AudioProcessingBlock>(mix);
    EXPECT_EQ(audio->GetDataType(), AudioProcessingBlock::kAudioDataTypeFloat) << row.name;
    EXPECT_EQ(audio->GetNumberOfChannels(), 1) << row.name;
    // The fields of the block mixed last.
    const size_t last = row.inputs.size() - 1;
    EXPECT_EQ(audio->GetTimestamp(), ZqTimestamp(100 + static_cast<long long>(last))) << row.name;
    EXPECT_EQ(audio->GetStreamEvent().code, StreamEvent::Jumped) << row.name;
    EXPECT_DOUBLE_EQ(audio->GetSampleRate(), 8000.0 * static_cast<double>(last + 1)) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(SequentialAndParallel, MixingNodeMixes, ::testing::Bool());

TEST(MixingNodeTest, LeavesThePulledBlocksUnchanged) {
  ScriptedNode sources({"a", "b"});
  auto a = MakeSamples(Constant(1.0f, 300));
  auto b = MakeSamples(Constant(2.0f, 300));
  sources.SetBlock("a", a);
  sources.SetBlock("b", b);
  // With fading on, both sources are scaled in the second pull: b is rising and a is falling. At
  // 300 samples neither fade is finished, so scaling in place would show up in the original
  // blocks.
  MixingNode mixer(false, true);
  auto sink = mixer.GetProcessingSink(MixingNode::kMonoSink);
  sink->ConnectToSource(sources.GetProcessingSource("a"));
  mixer.GetProcessingSource(MixingNode::kMonoSource)->PullData(1);
  sink->ConnectToSource(sources.GetProcessingSource("b"));  // fades in
  mixer.FadeOutSource("a");
  mixer.GetProcessingSource(MixingNode::kMonoSource)->PullData(2);
  ExpectSamples(SamplesOf(a), Constant(1.0f, 300), "a");
  ExpectSamples(SamplesOf(b), Constant(2.0f, 300), "b");
}

TEST(MixingNodeTest, RefusesBlocksThatAreNotAudio) {
  ScriptedNode sources({"a"});
  sources.SetBlock("a", std::make_shared<OtherBlock>());
  MixingNode mixer(false, false);
  mixer.GetProcessingSink(MixingNode::kMonoSink)->ConnectToSource(sources.GetProcessingSource("a"));
  EXPECT_THROW(mixer.PullData(1, MixingNode::kMonoSink), std::runtime_error);
}

// Gains of a source of ones, block after block, as connections change.
struct FadeCase {
  std::string name;
  bool fadeOnConnect;
  bool pullBeforeConnect;
  std::vector<std::pair<size_t, float>> expectedGains;  // sample index since connection, gain
};

TEST(MixingNodeTest, FadesSourcesInWhenConnectedAfterTheFirstPull) {
  const std::vector<FadeCase> cases = {
      {"fading, connected after a pull",
       true,
       true,
       {{0, 0.0f}, {1, 1.0f / 1024}, {512, 0.5f}, {1023, 1023.0f / 1024}, {1024, 1.0f}, {1500, 1.0f}}},
      {"fading, connected before any pull", true, false, {{0, 1.0f}, {512, 1.0f}}},
      {"not fading", false, true, {{0, 1.0f}, {512, 1.0f}}},
  };
  const size_t blockSize = 256;
  for (const FadeCase& row : cases) {
    ScriptedNode sources({"s"});
    sources.SetBlock("s", MakeSamples(Constant(1.0f, blockSize)));
    MixingNode mixer(false, row.fadeOnConnect);
    auto output = mixer.GetProcessingSource(MixingNode::kMonoSource);
    unsigned long long frame = 1;
    if (row.pullBeforeConnect) {
      // Nothing is connected yet, so there is no block, but the pull still counts as the first one
      // and makes later connections fade.
      EXPECT_EQ(output->PullData(frame++), nullptr);
    }
    mixer.GetProcessingSink(MixingNode::kMonoSink)->ConnectToSource(sources.GetProcessingSource("s"));
    std::vector<float> gains;
    MixingNode::SourceFade fade;
    for (int block = 0; block < 6; ++block) {
      auto samples = SamplesOf(output->PullData(frame++));
      gains.insert(gains.end(), samples.begin(), samples.end());
      // The entry goes with the block that holds the fade's 1024th sample.
      EXPECT_EQ(mixer.GetSourceFade("s", fade), row.fadeOnConnect && row.pullBeforeConnect && block < 3)
          << row.name << " block " << block;
    }
    for (const auto& [index, gain] : row.expectedGains) {
      EXPECT_FLOAT_EQ(gains.at(index), gain) << row.name << " sample " << index;
    }
  }
}

TEST(MixingNodeTest, AReconnectedSourceResumesItsFadeFromItsLevel) {
  ScriptedNode sources({"s"});
  sources.SetBlock("s", MakeSamples(Constant(1.0f, 256)));
  MixingNode mixer(false, true);
  auto output = mixer.GetProcessingSource(MixingNode::kMonoSource);
  auto sink = mixer.GetProcessingSink(MixingNode::kMonoSink);
  output->PullData(1);
  sink->ConnectToSource(sources.GetProcessingSource("s"));
  output->PullData(2);  // the fade stands at 0.25 now
  // Disconnecting keeps the fade entry and only turns its direction, so the level reached is
  // remembered.
  sink->DisconnectFromSource(sources.GetProcessingSource("s"));
  MixingNode::SourceFade fade;
  ASSERT_TRUE(mixer.GetSourceFade("s", fade));
  EXPECT_FLOAT_EQ(fade.gain, 0.25f);
  EXPECT_FLOAT_EQ(fade.step, -MixingNode::kFadeStep);
  sink->ConnectToSource(sources.GetProcessingSource("s"));
  ASSERT_TRUE(mixer.GetSourceFade("s", fade));
  EXPECT_FLOAT_EQ(fade.step, MixingNode::kFadeStep);
  const auto samples = SamplesOf(output->PullData(3));
  // No pull happened while disconnected, so the gain is still 256/1024 = 0.25 and rises from
  // there. Restarting at 0 would make an audible jump.
  EXPECT_FLOAT_EQ(samples[0], 0.25f);
  EXPECT_FLOAT_EQ(samples[255], 0.25f + 255.0f / 1024);
}

TEST(MixingNodeTest, FadesASourceOutFromFullLevel) {
  ScriptedNode sources({"s"});
  sources.SetBlock("s", MakeSamples(Constant(1.0f, 1100)));
  MixingNode mixer(false, true);
  // Connected before any pull, so the source is at full level when the fade-out begins.
  mixer.GetProcessingSink(MixingNode::kMonoSink)->ConnectToSource(sources.GetProcessingSource("s"));
  mixer.FadeOutSource("s");
  const auto samples = SamplesOf(mixer.GetProcessingSource(MixingNode::kMonoSource)->PullData(1));
  EXPECT_FLOAT_EQ(samples[0], 1.0f);
  // The gain at sample n is 1 - n/1024 and stays at 0 once there, so 1100 samples hold the whole
  // fade and the entry is gone afterwards.
  EXPECT_FLOAT_EQ(samples[512], 0.5f);
  EXPECT_FLOAT_EQ(samples[1024], 0.0f);
  EXPECT_FLOAT_EQ(samples[1099], 0.0f);
  MixingNode::SourceFade fade;
  EXPECT_FALSE(mixer.GetSourceFade("s", fade));
}

TEST(MixingNodeTest, ConnectionChangesWithoutFadingOnlyCount) {
  MixingNode mixer(false, false);
  // Without fading an unknown sink name is accepted, and a connection made after a pull starts no
  // fade.
  mixer.ConnectedSourcesUpdated("some sink", "s", 1);
  mixer.GetProcessingSource(MixingNode::kMonoSource)->PullData(1);
  mixer.ConnectedSourcesUpdated(MixingNode::kMonoSink, "s", 1);
  mixer.ConnectedSourcesUpdated(MixingNode::kMonoSink, "s", 0);
  MixingNode::SourceFade fade;
  EXPECT_FALSE(mixer.GetSourceFade("s", fade));
}

TEST(MixingNodeTest, FadingRefusesASinkItDoesNotCount) {
  MixingNode mixer(false, true);
  // With fading on, the same call looks the sink up among those the mixer counts and throws when
  // it is not there.
  EXPECT_THROW(mixer.ConnectedSourcesUpdated("some sink", "s", 1), std::out_of_range);
}

TEST(MixingNodeTest, ABlockWithoutAWholeSampleKeepsOnlyFadesBetweenTheEnds) {
  struct Case {
    std::string name;
    int fadeSamples;     // samples of a fade-in faded before the tiny block
    bool entryExpected;  // after the tiny block
  };
  const std::vector<Case> cases = {
      {"running fade-in", 100, true},
      {"fade-in still at gain 0", 0, false},
      {"fade-in at gain 1", 1024, false},
  };
  for (const Case& row : cases) {
    MixingNode mixer(false, true);
    mixer.PullData(1, MixingNode::kMonoSink);
    mixer.FadeInSource("s");
    // A float sample takes 4 bytes, so 100 samples make a block of 400 bytes and bring the gain to
    // 100/1024.
    auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(row.fadeSamples) * 4);
    data->Zero();
    mixer.FadeAudio("s", data);
    MixingNode::SourceFade before;
    // The result is not checked because only the running fade-in compares the gain before and
    // after.
    mixer.GetSourceFade("s", before);
    // Three bytes are less than one float, so there is nothing to scale. The block keeps its size,
    // a fade under way keeps its gain, and a fade at gain 0 or 1 loses its entry.
    auto tiny = mixer.FadeAudio("s", ZqHeapDataBlock::Create(3));
    EXPECT_EQ(tiny->Size(), 3u) << row.name;
    MixingNode::SourceFade after;
    ASSERT_EQ(mixer.GetSourceFade("s", after), row.entryExpected) << row.name;
    if (row.entryExpected) {
      EXPECT_FLOAT_EQ(after.gain, before.gain) << row.name;
      EXPECT_FLOAT_EQ(after.gain, 100.0f / 1024) << row.name;
    }
  }
}

TEST(MixingNodeTest, RunsTheMonoEffectsOnlyOverTheMonoSink) {
  ScriptedNode sources({"a", "b"});
  sources.SetBlock("a", MakeSamples({1, 2, 3}));
  sources.SetBlock("b", MakeSamples({1, 1, 1, 1, 1}));
  // The pull functions need the mixer, which does not exist while its constructor arguments are
  // built. They capture this pointer by reference, so it only has to be set before the first pull.
  MixingNode* self = nullptr;
  MixingNode mixer(false, false,
                   {{"mono", [&self](unsigned long long f) { return self->PullData(f, MixingNode::kMonoSink); }},
                    {"other", [&self](unsigned long long f) { return self->PullData(f, "other"); }}},
                   {{MixingNode::kMonoSink, true}, {"other", true}});
  self = &mixer;
  auto effect = std::make_shared<ScaleEffect>(2.0f);
  mixer.GetMonoEffects().AppendAudioEffect(effect);
  mixer.GetProcessingSink(MixingNode::kMonoSink)->ConnectToSource(sources.GetProcessingSource("a"));
  mixer.GetProcessingSink(MixingNode::kMonoSink)->ConnectToSource(sources.GetProcessingSource("b"));
  mixer.GetProcessingSink("other")->ConnectToSource(sources.GetProcessingSource("a"));
  // The effect runs once over the finished sum and not per source: {1, 2, 3} plus five ones is {2,
  // 3, 4, 1, 1}, doubled to {4, 6, 8, 2, 2}.
  ExpectSamples(SamplesOf(mixer.GetProcessingSource("mono")->PullData(1)), {4, 6, 8, 2, 2}, "mono");
  EXPECT_EQ(effect->lastSampleCount, 5);
  ExpectSamples(SamplesOf(mixer.GetProcessingSource("other")->PullData(1)), {1, 2, 3}, "other");
  // Still 1 after the second pull, so the other sink's mix went past the mono effects.
  EXPECT_EQ(effect->calls, 1);
}

TEST(StereoMixingNodeTest, MixesEachSideThroughItsOwnEffects) {
  ScriptedNode sources({"l1", "l2", "r1"});
  sources.SetBlock("l1", MakeSamples({1, 2}));
  sources.SetBlock("l2", MakeSamples({3, 4}));
  sources.SetBlock("r1", MakeSamples({5, 6}));
  StereoMixingNode mixer(false, true);
  auto left = std::make_shared<ScaleEffect>(10.0f);
  auto right = std::make_shared<ScaleEffect>(-1.0f);
  // Takes one effect per side. The left mix {4, 6} becomes {40, 60} and the right {5, 6} becomes
  // {-5, -6}; fading is on but has no influence, as the sources are connected before any pull.
  mixer.AddEffect(left, right);
  mixer.GetProcessingSink(StereoMixingNode::kLeftSink)->ConnectToSource(sources.GetProcessingSource("l1"));
  mixer.GetProcessingSink(StereoMixingNode::kLeftSink)->ConnectToSource(sources.GetProcessingSource("l2"));
  mixer.GetProcessingSink(StereoMixingNode::kRightSink)->ConnectToSource(sources.GetProcessingSource("r1"));
  ExpectSamples(SamplesOf(mixer.GetProcessingSource(StereoMixingNode::kLeftSource)->PullData(1)), {40, 60}, "left");
  ExpectSamples(SamplesOf(mixer.GetProcessingSource(StereoMixingNode::kRightSource)->PullData(1)), {-5, -6}, "right");
  EXPECT_EQ(left->calls, 1);
  EXPECT_EQ(right->calls, 1);
  EXPECT_EQ(mixer.ListProcessingSinks(),
            (std::vector<std::string>{StereoMixingNode::kLeftSink, StereoMixingNode::kRightSink}));
}

TEST(StereoMixingNodeTest, AnEmptySideRunsNoEffect) {
  StereoMixingNode mixer(false, true);
  auto left = std::make_shared<ScaleEffect>(1.0f);
  auto right = std::make_shared<ScaleEffect>(1.0f);
  mixer.AddEffect(left, right);
  // A side without sources yields no block, and the effects must not be called without one.
  EXPECT_EQ(mixer.PullDataLeft(1), nullptr);
  EXPECT_EQ(mixer.PullDataRight(1), nullptr);
  EXPECT_EQ(left->calls + right->calls, 0);
}

TEST(StereoMixingNodeTest, FadesSourcesConnectedToEitherSide) {
  ScriptedNode sources({"l", "r"});
  sources.SetBlock("l", MakeSamples(Constant(1.0f, 4)));
  sources.SetBlock("r", MakeSamples(Constant(1.0f, 4)));
  StereoMixingNode mixer(false, true);
  // Only the left side is pulled, yet the right source fades in as well, so one pull on either
  // side counts for both.
  mixer.PullDataLeft(1);
  mixer.GetProcessingSink(StereoMixingNode::kLeftSink)->ConnectToSource(sources.GetProcessingSource("l"));
  mixer.GetProcessingSink(StereoMixingNode::kRightSink)->ConnectToSource(sources.GetProcessingSource("r"));
  for (const auto& samples : {SamplesOf(mixer.PullDataLeft(2)), SamplesOf(mixer.PullDataRight(2))}) {
    ExpectSamples(samples, {0.0f, 1.0f / 1024, 2.0f / 1024, 3.0f / 1024}, "side");
  }
}

// Wiring while another thread pulls: every mix is a sum of gains between 0 and 1 per source.
TEST(MixingNodeTest, ConnectsAndDisconnectsWhilePulled) {
  ScriptedNode sources({"a", "b"});
  sources.SetBlock("a", MakeSamples(Constant(1.0f, 64)));
  sources.SetBlock("b", MakeSamples(Constant(1.0f, 64)));
  MixingNode mixer(true, true);
  auto sink = mixer.GetProcessingSink(MixingNode::kMonoSink);
  // Connected before the puller starts, so this source plays at full level and gives every pull a
  // block to check.
  sink->ConnectToSource(sources.GetProcessingSource("a"));
  auto output = mixer.GetProcessingSource(MixingNode::kMonoSource);
  std::atomic<bool> bad{false};
  std::thread puller([&] {
    for (unsigned long long frame = 1; frame <= 300; ++frame) {
      const auto mix = output->PullData(frame);
      for (float sample : SamplesOf(mix)) {
        // Source a adds 1 and b between 0 and 1, so the sum stays within 0 and 2. The negated form
        // also catches NaN, for which every comparison is false.
        if (!(sample >= 0.0f && sample <= 2.0f)) {
          bad = true;
        }
      }
    }
  });
  for (int i = 0; i < 100; ++i) {
    // Each reconnect turns b's fade upwards and each disconnect turns it down, at moments
    // unrelated to the puller's blocks.
    sink->ConnectToSource(sources.GetProcessingSource("b"));
    sink->DisconnectFromSource(sources.GetProcessingSource("b"));
  }
  // The flag is read after the join, when the puller has checked its last block.
  puller.join();
  EXPECT_FALSE(bad);
}

}  // namespace
