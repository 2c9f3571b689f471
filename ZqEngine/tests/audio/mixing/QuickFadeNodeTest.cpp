/*
 * Checks the gain curve that QuickFadeNode lays over float blocks, depending on the stream event
 * each block carries. FadeFixture puts one block at a time into the scripted source and pulls it
 * through the node. The node keeps its fade level from block to block, so a run of steps shares
 * one fixture and a new run needs a new one. Blocks of equal samples make the gain readable
 * straight from the output.
 */
#include "MixingTestNodes.h"

#include <core/audio/mixing/QuickFadeNode.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// A gain of 0.00001 gives -100 dB, the lowest value expected here; a gain of 0 would give minus
// infinity.
float Db(float gain) { return 20.0f * std::log10(gain); }

// A quick fade node fed by a scripted source whose next block is set by the test.
struct FadeFixture {
  // The script reads next through this at pull time, so a fixture must stay at the address where
  // it was built.
  FadeFixture() : node("") {
    node.GetProcessingSink(QuickFadeNode::kSink)->ConnectToSource(input.GetProcessingSource("in"));
    input.SetScript("in", [this](unsigned long long) { return next; });
  }
  std::shared_ptr<const ProcessingBlock> Pull(std::shared_ptr<const ProcessingBlock> block) {
    next = std::move(block);
    // Counts the frame up, so no two pulls of a fixture ask for the same frame.
    return node.GetProcessingSource(QuickFadeNode::kSource)->PullData(frame++);
  }

  // Declared before the node, so the source is destroyed after the node whose sink is connected to
  // it.
  ScriptedNode input{{"in"}};
  QuickFadeNode node;
  std::shared_ptr<const ProcessingBlock> next;
  unsigned long long frame = 1;
};

// Four samples of two bytes each fill the 8 bytes.
std::shared_ptr<const ProcessingBlock> Int16Block(int32_t event) {
  return std::make_shared<AudioProcessingBlock>(ZqTimestamp(0LL), StreamEvent{event}, ZqHeapDataBlock::Create(8),
                                                AudioProcessingBlock::kAudioDataTypeInt16Interleaved, 48000.0, 1, 4);
}

// The level a fresh node has reached after n fade-in samples, and its gain in decibels.
double LevelAfter(int n) {
  // The level is kept as a 32-bit float that rises by 1/22.05 dB per sample.
  float level = 50.0f;
  // Adding step by step repeats the rounding of a float accumulator, which a single multiplication
  // would not. For example, n = 1 gives about 50.045, n = 512 about 73.22 and n = 1024 about
  // 96.44.
  for (int i = 0; i < n; ++i) {
    // The cap takes effect at the 1103rd step: 1102 steps reach about 99.98, and one more would
    // pass 100.
    level = std::min(level + 0.0453514755f, 100.0f);
  }
  return level;
}

// A run of stream events through one node, blocks of ones: the gain of the first and the last
// sample of each block in decibels.
struct EventStep {
  int32_t event;
  int samples;
  // For fade-ins this is the level minus 100, so a level of 100 means 0 dB.
  double firstDb;
  double lastDb;
  bool sameBlock;  // handed on without copying
};

TEST(QuickFadeNodeTest, RampsGainsByStreamEvent) {
  // A stop is spread over its own block: the first of 4 samples is expected at -25 dB, the first
  // of 100 at -1 dB, and the last at -100 dB in both. Fade-ins go on from the kept level, so the
  // third block of the second run starts at step 1025 and is full at its 79th sample. The block
  // after it has gain 1 throughout but is still expected as a copy.
  const std::vector<std::pair<std::string, std::vector<EventStep>>> runs = {
      {"start, play, stop",
       {{StreamEvent::PlaybackStarted, 512, LevelAfter(1) - 100, LevelAfter(512) - 100, false},
        {StreamEvent::Continuing, 512, 0, 0, true},
        {StreamEvent::PlaybackStopped, 4, -25, -100, false}}},
      {"start continues across blocks, then stays at full level",
       {{StreamEvent::PlaybackStarted, 512, LevelAfter(1) - 100, LevelAfter(512) - 100, false},
        {StreamEvent::PlaybackStarted, 512, LevelAfter(513) - 100, LevelAfter(1024) - 100, false},
        {StreamEvent::Jumped, 512, LevelAfter(1025) - 100, 0, false},
        {StreamEvent::Jumped, 16, 0, 0, false}}},
      {"a stop never lowers the fade-in level",
       {{StreamEvent::PlaybackStopped, 100, -1, -100, false},
        {StreamEvent::Jumped, 10, LevelAfter(1) - 100, LevelAfter(10) - 100, false}}},
      {"selection events pass",
       {{StreamEvent::SelectionFirst, 8, 0, 0, true}, {StreamEvent::SelectionLast, 8, 0, 0, true}}},
  };
  for (const auto& [name, steps] : runs) {
    FadeFixture fixture;
    for (size_t i = 0; i < steps.size(); ++i) {
      const EventStep& step = steps[i];
      const std::string row = name + " step " + std::to_string(i);
      // With ones as input, an output sample is the gain itself. The timestamp and the rate differ
      // from the defaults to show that they are carried over, and the ramp is expected to count
      // samples whatever the rate.
      auto input = MakeSamples(std::vector<float>(static_cast<size_t>(step.samples), 1.0f), step.event, 77, 16000.0);
      auto output = fixture.Pull(input);
      ASSERT_NE(output, nullptr) << row;
      // Compares pointers, not contents.
      EXPECT_EQ(output == input, step.sameBlock) << row;
      const auto samples = SamplesOf(output);
      ASSERT_EQ(samples.size(), static_cast<size_t>(step.samples)) << row;
      EXPECT_NEAR(Db(samples.front()), step.firstDb, 1e-3) << row;
      EXPECT_NEAR(Db(samples.back()), step.lastDb, 1e-3) << row;
      for (size_t k = 1; k < samples.size(); ++k) {
        // Fade-ins never fall, fade-outs never rise.
        if (step.event == StreamEvent::PlaybackStopped) {
          // Strict, because a stop falls with each sample, while the fade-in below may stay flat
          // once it is at full level.
          EXPECT_LT(samples[k], samples[k - 1]) << row << " sample " << k;
        } else {
          EXPECT_GE(samples[k], samples[k - 1]) << row << " sample " << k;
        }
      }
      const auto audio = ProcessingBlock::As<AudioProcessingBlock>(output);
      EXPECT_EQ(audio->GetStreamEvent().code, step.event) << row;
      EXPECT_EQ(audio->GetTimestamp(), ZqTimestamp(77LL)) << row;
      EXPECT_DOUBLE_EQ(audio->GetSampleRate(), 16000.0) << row;
      EXPECT_EQ(audio->GetSamplesPerStreamBlock(), step.samples) << row;
      // The pulled block is never written to.
      for (float sample : SamplesOf(input)) {
        ASSERT_EQ(sample, 1.0f) << row;
      }
    }
  }
}

TEST(QuickFadeNodeTest, ReachesFullLevelAtThe1103rdSample) {
  FadeFixture fixture;
  const auto samples = SamplesOf(fixture.Pull(MakeSamples(std::vector<float>(1200, 2.0f), StreamEvent::Jumped)));
  // The gain is 10 to the power of (0.05 * level - 5): level 100 gives 1, and the first step's
  // 50.045 gives about 0.00318, so the sample of 2 becomes about 0.00636.
  EXPECT_NEAR(samples[0], 2.0 * std::pow(10.0, 0.05 * 50.0453514755 - 5.0), 1e-6);
  EXPECT_LT(samples[1101], 2.0f);
  // Index 1102 is the 1103rd sample. At the cap the gain is exactly 1, so the comparison needs no
  // tolerance.
  EXPECT_EQ(samples[1102], 2.0f);
  EXPECT_EQ(samples[1199], 2.0f);
  EXPECT_EQ(fixture.node.GetFadeLevel(), 100.0f);
}

TEST(QuickFadeNodeTest, KeepsTheLevelAfterTwoStartBlocks) {
  FadeFixture fixture;
  fixture.Pull(MakeSamples(std::vector<float>(512, 1.0f), StreamEvent::PlaybackStarted));
  fixture.Pull(MakeSamples(std::vector<float>(512, 1.0f), StreamEvent::PlaybackStarted));
  // 1024 samples at 1/22.05 each add about 46.44 to the starting 50.
  EXPECT_NEAR(fixture.node.GetFadeLevel(), 96.44, 0.01);
}

TEST(QuickFadeNodeTest, HandlesBlocksThatAreNotFloat) {
  struct Case {
    int32_t event;
    bool passes;  // else nothing is handed on
  };
  // Events that call for a ramp yield null for 16-bit data, while a block that needs no gain
  // change comes back as the same pointer.
  for (const Case& row : std::vector<Case>{{StreamEvent::PlaybackStarted, false},
                                           {StreamEvent::Continuing, true},
                                           {StreamEvent::PlaybackStopped, false},
                                           {StreamEvent::Jumped, false}}) {
    FadeFixture fixture;
    const auto input = Int16Block(row.event);
    const auto output = fixture.Pull(input);
    EXPECT_EQ(output, row.passes ? input : nullptr) << "event " << row.event;
  }
}

TEST(QuickFadeNodeTest, ADisabledNodePassesEveryBlock) {
  FadeFixture fixture;
  fixture.node.Disable();
  for (int32_t event : {0, 1, 2, 3}) {
    // The first element is converted by hand because both entries of the list must have one type.
    for (const auto& input : {std::shared_ptr<const ProcessingBlock>(MakeSamples({1, 2}, event)), Int16Block(event)}) {
      EXPECT_EQ(fixture.Pull(input), input) << "event " << event;
    }
  }
  fixture.node.Enable();
  EXPECT_NE(fixture.Pull(MakeSamples({1, 2}, 0)), nullptr);
  // The level starts at 50, so a higher value shows that the ramp works again after Enable.
  EXPECT_GT(fixture.node.GetFadeLevel(), 50.0f);
}

TEST(QuickFadeNodeTest, CopiesABlockWithoutAWholeSampleUnwritten) {
  for (int32_t event : {0, 2, 3}) {
    FadeFixture fixture;
    // Three bytes are less than one float, so the ramp has no sample to step over: the copy keeps
    // its 3 bytes and the level stays at 50.
    auto input =
        std::make_shared<AudioProcessingBlock>(ZqTimestamp(0LL), StreamEvent{event}, ZqHeapDataBlock::Create(3),
                                               AudioProcessingBlock::kAudioDataTypeFloat, 48000.0, 1, 0);
    const auto output = fixture.Pull(input);
    ASSERT_NE(output, nullptr);
    EXPECT_NE(output, input);
    EXPECT_EQ(output->GetData()->Size(), 3u);
    EXPECT_EQ(fixture.node.GetFadeLevel(), 50.0f);
  }
}

TEST(QuickFadeNodeTest, YieldsNothingWithoutABlock) {
  QuickFadeNode unconnected("x");
  EXPECT_EQ(unconnected.PullData(1), nullptr);
  EXPECT_EQ(unconnected.GetIdentifier(), "x");
  FadeFixture fixture;
  EXPECT_EQ(fixture.Pull(nullptr), nullptr);
}

}  // namespace
