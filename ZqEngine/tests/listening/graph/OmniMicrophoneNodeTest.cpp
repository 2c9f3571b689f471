/*
 * Drives a node that picks one channel out of interleaved int16 audio and delivers it as float. A
 * fixture connects the node to a fake upstream holding one fixed block, so a single pull runs the
 * whole path from input block to converted output. The tests cover the samples and metadata of
 * good blocks, the errors for unsuitable ones, and the null and short-block cases.
 */
#include <core/listening/graph/OmniMicrophoneNode.h>

#include "listening/graph/ListeningTestNodes.h"

#include <core/graph/node/ZqProcessingSource.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <memory>
#include <string>
#include <vector>

namespace omni_microphone_node_test {

namespace {

// A node on a fake upstream that hands out the block.
struct Fixture {
  // Declared before the node so that it outlives it: the node's sink is connected to this object's
  // source.
  UpstreamTestNode upstream;
  OmniMicrophoneNode node;

  Fixture(int channel, std::shared_ptr<const ProcessingBlock> block) : node(channel) {
    // The upstream reads this member at pull time, so it has to be set before Pull, not before the
    // connection is made.
    upstream.block = std::move(block);
    node.GetProcessingSink("")->ConnectToSource(upstream.GetProcessingSource(""));
  }
  std::shared_ptr<const ProcessingBlock> Pull() { return node.GetProcessingSource("")->PullData(1); }
};

// Needs a non-null block of float data; the sample count comes from the size in bytes.
std::vector<float> Samples(const std::shared_ptr<const ProcessingBlock>& block) {
  const auto* data = static_cast<const float*>(block->GetData()->Data());
  return std::vector<float>(data, data + block->GetData()->Size() / sizeof(float));
}

}  // namespace

TEST(OmniMicrophoneNodeTest, HasItsNamedSinkAndSource) {
  OmniMicrophoneNode node(1);
  EXPECT_EQ(node.GetProcessingNodeName(), "Subarray");
  EXPECT_EQ(node.ListProcessingSinks(), std::vector<std::string>({"OmniMicrophoneNode sink"}));
  EXPECT_EQ(node.ListProcessingSources(), std::vector<std::string>({"OmniMicrophoneNode source"}));
  EXPECT_FALSE(node.GetProcessingSink("")->SupportsMultipleSources());
  EXPECT_EQ(node.GetChannel(), 1);
}

// Input sample f of a channel is its start value plus f, so the period can be read off the result.
// With start value 100 and 4 frames, the middle period is f = 4 to 7, giving 104 to 107.
TEST(OmniMicrophoneNodeTest, DeliversTheMiddlePeriodOfItsChannelAsFloat) {
  struct Case {
    const char* name;
    int channel;
    std::vector<int16_t> channelValues;
    int frames;
    std::vector<float> expected;  // times 32768
  };
  const std::vector<Case> cases = {
      {"first of two", 0, {100, -200}, 4, {104, 105, 106, 107}},
      {"second of two", 1, {100, -200}, 4, {-196, -195, -194, -193}},
      {"only channel", 0, {7}, 2, {9, 10}},
      {"last of four", 3, {0, 1, 2, 30000}, 1, {30001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A rate other than the helper's default of 48000 shows that the node passes on the rate of
    // its input.
    Fixture fixture(c.channel, MakeThreePeriodBlock(c.channelValues, c.frames, 24000.0));
    const auto block = fixture.Pull();
    ASSERT_NE(block, nullptr);
    const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
    EXPECT_EQ(audio->GetDataType(), AudioProcessingBlock::kAudioDataTypeFloat);
    EXPECT_EQ(audio->GetNumberOfChannels(), 1);
    EXPECT_EQ(audio->GetSampleRate(), 24000.0);
    EXPECT_EQ(audio->GetSamplesPerStreamBlock(), 0);
    EXPECT_EQ(audio->GetTimestamp(), ZqTimestamp(5000));
    std::vector<float> expected;
    for (float value : c.expected) {
      // Dividing by a power of two is exact for these values, so the vectors can be compared
      // without a tolerance.
      expected.push_back(value / 32768.0f);
    }
    EXPECT_EQ(Samples(block), expected);
  }
}

TEST(OmniMicrophoneNodeTest, RefusesBlocksItCannotListenTo) {
  // Used with channel 0 of 1, which is valid, so the data type alone causes the refusal.
  const auto floatBlock =
      std::make_shared<const AudioProcessingBlock>(ZqTimestamp(), StreamEvent{}, ZqHeapDataBlock::Create(12),
                                                   AudioProcessingBlock::kAudioDataTypeFloat, 48000.0, 1, 0);
  // Channels count from 0, so a channel equal to the channel count is the first one refused: 1 for
  // a mono block, 4 for a block of four.
  struct Case {
    const char* name;
    int channel;
    std::shared_ptr<const ProcessingBlock> block;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"float block", 0, floatBlock, "runtime_error: Only int16 allowed in beamforming"},
      {"channel beyond one", 1, MakeThreePeriodBlock({1}, 2),
       "runtime_error: Not enough channels for listening this device"},
      {"channel beyond four", 4, MakeThreePeriodBlock({1, 2, 3, 4}, 2),
       "runtime_error: Not enough channels for listening this device"},
      {"negative channel", -1, MakeThreePeriodBlock({1, 2}, 2),
       "runtime_error: Not enough channels for listening this device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture(c.channel, c.block);
    // The fixture is built outside the checked call: a bad channel is accepted at construction and
    // reported on the pull.
    EXPECT_EQ(ZqThrownText([&] { fixture.Pull(); }), c.expected);
  }
}

// Covers two ways to have no input: a connected upstream that returns null, and a sink with no
// connection. Both give null and not an error.
TEST(OmniMicrophoneNodeTest, GivesNothingWithoutUpstreamBlock) {
  Fixture fixture(0, nullptr);
  EXPECT_EQ(fixture.Pull(), nullptr);
  OmniMicrophoneNode unconnected(0);
  EXPECT_EQ(unconnected.GetProcessingSource("")->PullData(1), nullptr);
}

TEST(OmniMicrophoneNodeTest, ReadsNoFurtherThanTheBlockHolds) {
  // A block whose reference offset points at its last period: the samples it lacks read as 0.
  auto data = ZqHeapDataBlock::Create(6 * sizeof(int16_t));
  auto* samples = static_cast<int16_t*>(data->Data());
  for (int i = 0; i < 6; ++i) {
    samples[i] = static_cast<int16_t>(i + 1);
  }
  // With one channel and two frames per period the usual offset would be 2. Offset 5 is the last
  // sample, value 6, so the second output frame would lie at index 6, past the end, and comes out
  // as 0.
  Fixture fixture(
      0, std::make_shared<const AudioProcessingBlock>(
             ZqTimestamp(), StreamEvent{}, data, AudioProcessingBlock::kAudioDataTypeInt16Interleaved, 48000.0, 1, 5));
  EXPECT_EQ(Samples(fixture.Pull()), std::vector<float>({6.0f / 32768.0f, 0.0f}));
}

}  // namespace omni_microphone_node_test
