/*
 * Tests a sample queue of fixed capacity and an effect that delays audio by a whole number of
 * samples. Most inputs are ramps of consecutive numbers, so a lost, repeated or shifted sample
 * shows up as a wrong value. While switched on, the effect takes blocks of 256 samples, returns a
 * new block of that length and holds back the last samples for the next call, so blocks must
 * arrive in stream order. Switched off, it hands back the input block itself.
 */
#include <core/audio/effects/DelayEffect.h>
#include <core/audio/effects/RingBuffer.h>

#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/error/ZqException.h>

#include "audio/effects/EffectTestBlocks.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace delay_effect_test {

namespace {

const std::string kOverwritten = "NoiseSuppression::RingBuffer: Data is being overwritten without being read first.";
const std::string kUnderrun =
    "NoiseSuppression::RingBuffer: There is not added enough data to the original audio buffer before trying to "
    "retrieve it";

// Ramp(3, 7) gives 7, 8, 9. Whole numbers of this size are exact in a float, so the tests can
// compare for equality.
std::vector<float> Ramp(size_t count, float start) {
  std::vector<float> samples(count);
  std::iota(samples.begin(), samples.end(), start);
  return samples;
}

TEST(RingBufferTest, KeepsOrderAcrossTheEndOfItsStorageAndRefusesOverAndUnderruns) {
  NoiseSuppression::RingBuffer ring(8);
  const std::vector<float> six = Ramp(6, 1.0f);
  ring.Push(six.data(), six.size());
  EXPECT_EQ(ring.GetCount(), 6u);
  const std::vector<float> three = Ramp(3, 7.0f);
  // 6 held, 3 more do not fit into 8; nothing changes.
  EXPECT_EQ(ZqErrorText<ZqException>([&] { ring.Push(three.data(), three.size()); }), kOverwritten);
  EXPECT_EQ(ring.GetCount(), 6u);
  EXPECT_EQ(ring.Pop(2), (std::vector<float>{1.0f, 2.0f}));
  ring.Push(three.data(), three.size());  // written across the end of the storage
  EXPECT_EQ(ring.GetCount(), 7u);
  // Seven samples are held, so asking for eight fails and takes none of them; the next call still
  // gets all seven.
  EXPECT_EQ(ZqErrorText<ZqException>([&] { ring.Pop(8); }), kUnderrun);
  // The values 3 to 6 are left from the first push and 7 to 9 come from the second, in one
  // unbroken order.
  EXPECT_EQ(ring.Pop(7), Ramp(7, 3.0f));
  EXPECT_EQ(ring.GetCount(), 0u);
  // Filled to the last place, then emptied: the positions rest at the end and continue at the
  // start.
  const std::vector<float> eight = Ramp(8, 20.0f);
  ring.Push(eight.data(), 1);
  EXPECT_EQ(ring.Pop(1), std::vector<float>{20.0f});
  ring.Push(eight.data(), eight.size());
  EXPECT_EQ(ring.Pop(8), eight);
  EXPECT_TRUE(ring.Pop(0).empty());
}

TEST(DelayEffectTest, DelaysBlocksOfTwoHundredFiftySixSamplesAndMovesTheirTimestamps) {
  struct Case {
    unsigned delay;
    int blocks;
  };
  // The delays lie below, at and above one block, and at zero; 300 needs samples held over more
  // than one call.
  for (const Case& c : {Case{3, 3}, Case{256, 3}, Case{300, 4}, Case{0, 2}}) {
    DelayEffect delay(48000.0, c.delay);
    std::vector<float> out;
    for (int b = 0; b < c.blocks; ++b) {
      // Block b starts at 1 + 256 * b, so the blocks form one continuous ramp.
      const auto input = MakeSamplesBlock(Ramp(256, 1.0f + 256.0f * static_cast<float>(b)), 48000.0);
      const auto output = ProcessingBlock::As<AudioProcessingBlock>(delay.ProcessAudioData(input));
      ASSERT_NE(output, input) << "a new block also for delay " << c.delay;
      EXPECT_EQ(output->GetStreamEvent().code, StreamEvent::Continuing);
      EXPECT_EQ(output->GetSampleRate(), 48000.0);
      EXPECT_EQ(output->GetDataType(), AudioProcessingBlock::kAudioDataTypeFloat);
      // The output is stamped earlier than the input by the delay; 300 samples at 48000 Hz are
      // about 6.25 ms.
      EXPECT_EQ((input->GetTimestamp() - output->GetTimestamp()).GetNanoSeconds(),
                (ZqTimeInterval::Seconds(1.0 / 48000.0) * static_cast<long long>(c.delay)).GetNanoSeconds());
      const auto samples = SamplesOf(output);
      out.insert(out.end(), samples.begin(), samples.end());
    }
    for (size_t k = 0; k < out.size(); ++k) {
      // For a delay of 3, places 0 to 2 are silent and place 3 holds the first input sample, 3 - 3
      // + 1 = 1.
      ASSERT_EQ(out[k], k < c.delay ? 0.0f : static_cast<float>(k - c.delay + 1)) << c.delay << " at " << k;
    }
  }
}

TEST(DelayEffectTest, TheOutputNodesCompensationPlaysOneHundredSeventyFiveSilentBlocks) {
  DelayEffect delay(48000.0, 44800);
  int silent = 0;
  for (int b = 0; b < 180; ++b) {
    const auto out = SamplesOf(delay.ProcessAudioData(MakeSamplesBlock(std::vector<float>(256, 1.0f), 48000.0)));
    if (out.front() == 0.0f && out.back() == 0.0f) {
      ++silent;
    }
  }
  // 44800 / 256 is exactly 175, so the last five of the 180 blocks carry the input.
  EXPECT_EQ(silent, 175);
}

TEST(DelayEffectTest, RefusesOtherBlockSizesWhileOnAndStartsFromSilenceAfterASwitchOff) {
  DelayEffect delay(44100.0, 2);
  // Even 512, two whole blocks, is refused; the effect does not split its input.
  for (const size_t size : {0u, 255u, 257u, 512u}) {
    EXPECT_EQ(ZqErrorText<ZqException>([&] { delay.ProcessAudioData(MakeSamplesBlock(Ramp(size, 1.0f))); }),
              "Blocksize is not the expected rate")
        << size;
  }
  auto delays = delay.GetProcessingDelays();
  ASSERT_EQ(delays.size(), 1u);
  EXPECT_EQ(delays[0].sampleCount, 2);
  EXPECT_EQ(delays[0].description, "Delay effect");
  EXPECT_TRUE(delays[0].valid);

  delay.ProcessAudioData(MakeSamplesBlock(Ramp(256, 1.0f)));  // 255 and 256 stay in the buffer
  delay.SetEnabled(false);
  EXPECT_TRUE(delay.GetProcessingDelays().empty());
  // Switched off, it passes blocks of any length: the 270-sample pulls at 48 kHz among them.
  for (const size_t size : {1u, 256u, 270u}) {
    auto passing = MakeSamplesBlock(Ramp(size, 1.0f), 48000.0);
    EXPECT_EQ(delay.ProcessAudioData(passing), passing) << size;
  }
  delay.SetEnabled(true);
  const auto out = SamplesOf(delay.ProcessAudioData(MakeSamplesBlock(Ramp(256, 1000.0f))));
  // Had the held 255 and 256 survived the switch-off, they would come out here.
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 1000.0f);

  // The previous block ran from 1000 to 1255, so its last two samples, 1254 and 1255, come first.
  EXPECT_EQ(SamplesOf(delay.ProcessAudioData(MakeSamplesBlock(Ramp(256, 0.0f))))[0], 1254.0f);
  const auto clone = delay.Clone();
  // The clone's first input sample appears at index 2, so it took over the delay.
  EXPECT_EQ(SamplesOf(clone->ProcessAudioData(MakeSamplesBlock(Ramp(256, 5.0f))))[2], 5.0f);
}

}  // namespace

}  // namespace delay_effect_test
