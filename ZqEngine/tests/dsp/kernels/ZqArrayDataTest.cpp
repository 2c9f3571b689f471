/*
 * Checks CreateArrayData, which turns one signal into an interleaved block of 16-bit samples with
 * one channel per delay. Sample t of a channel is read at t * step + padding - delay, with the
 * delay clamped to the padding on either side. Signals that count upwards let a test read the
 * source index straight from the output value. Float and double input is scaled to 16 bits; short
 * input passes unchanged.
 */
#include <core/dsp/kernels/ZqArrayData.h>

#include <support/ZqErrorText.h>
#include <support/ZqLogCapture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Sample (t, channel) of an interleaved block of the given number of channels.
int16_t SampleAt(const ZqDataBlock& block, size_t channels, size_t t, size_t channel) {
  // All channels of one time step lie side by side: with 6 channels, sample 2 of channel 3 is
  // element 15.
  return static_cast<const int16_t*>(block.Data())[t * channels + channel];
}

template <typename T>
std::vector<T> Counting(size_t n) {
  std::vector<T> values(n);
  for (size_t i = 0; i < n; ++i) {
    values[i] = static_cast<T>(i);
  }
  return values;
}

}  // namespace

TEST(ZqArrayDataTest, ScalesFloatSamplesToSixteenBits) {
  struct Case {
    double value;
    int16_t expected;
  };
  // The factor is 32767, so 0.25 becomes 8191.75 and rounds to 8192, while 1e-5 becomes about 0.33
  // and rounds to 0. Values beyond full scale are held at 32767 or -32767, so scaled input does
  // not give -32768.
  const std::vector<Case> cases = {
      {0.5, 16384},  // 16383.5 rounds away from zero
      {-0.5, -16384}, {-2.0, -32767}, {2.0, 32767},   {1.0, 32767},
      {0.0, 0},       {1e-5, 0},      {-1.0, -32767}, {0.25, 8192},  // 8191.75
  };
  for (const auto& c : cases) {
    const auto fromFloat = ZqDsp::CreateArrayData<float>({static_cast<float>(c.value)}, {0}, 1, 0, 1);
    const auto fromDouble = ZqDsp::CreateArrayData<double>({c.value}, {0}, 1, 0, 1);
    ASSERT_EQ(fromFloat->Size(), sizeof(int16_t));
    EXPECT_EQ(SampleAt(*fromFloat, 1, 0, 0), c.expected) << c.value;
    EXPECT_EQ(SampleAt(*fromDouble, 1, 0, 0), c.expected) << c.value;
  }
  // Short samples are not scaled, so here -32768 does pass through.
  const auto fromShort = ZqDsp::CreateArrayData<short>({-32768, 32767, 5}, {0}, 3, 0, 1);
  EXPECT_EQ(SampleAt(*fromShort, 1, 0, 0), -32768);
  EXPECT_EQ(SampleAt(*fromShort, 1, 1, 0), 32767);
  EXPECT_EQ(SampleAt(*fromShort, 1, 2, 0), 5);
}

TEST(ZqArrayDataTest, EachChannelReadsTheSignalLessItsDelay) {
  // Values 0..1023 survive the conversion of short samples unchanged, so each output sample
  // names the input index it was read from.
  const size_t padding = 256;
  const size_t step = 2;
  const size_t samples = 300;
  const auto signal = Counting<short>(samples * step + 2 * padding);
  // -300 and 1000 lie outside the padding of 256 and are clamped to -256 and 256, as usedDelays
  // spells out. At t = 0 the channel with delay 10 reads index 246, and one with delay 256 reads
  // index 0, the first sample.
  const std::vector<int> delays = {0, 10, -300, 256, -256, 1000};
  // The capture has to be in place before the call whose warnings it counts.
  ZqLogCapture log;
  const auto block = ZqDsp::CreateArrayData<short>(signal, delays, samples, padding, step);
  ASSERT_EQ(block->Size(), samples * delays.size() * sizeof(int16_t));
  const std::vector<int> usedDelays = {0, 10, -256, 256, -256, 256};
  for (size_t t = 0; t < samples; ++t) {
    for (size_t j = 0; j < delays.size(); ++j) {
      ASSERT_EQ(SampleAt(*block, delays.size(), t, j), static_cast<int>(t * step + padding) - usedDelays[j])
          << "sample " << t << ", channel " << j;
    }
  }
  // One warning per clamped channel.
  EXPECT_EQ(log.Count("Clamping delay to '-timePadding'"), 1u);
  // The channels that ask for exactly -256 and 256 are within the limits and add no warning.
  EXPECT_EQ(log.Count("Clamping delay to 'timePadding'"), 1u);
}

TEST(ZqArrayDataTest, ReadsEveryChannelAndSampleWhateverTheirCounts) {
  // Counts on both sides of multiples of eight, with delays over the whole padding, at the step
  // of one that arrays without upsampling use.
  struct Case {
    size_t channels;
    size_t samples;
  };
  const size_t padding = 40;
  for (const Case& c : {Case{8, 8}, Case{64, 256}, Case{13, 21}, Case{7, 9}, Case{16, 3}, Case{9, 16}}) {
    const auto signal = Counting<short>(c.samples + 2 * padding);
    std::vector<int> delays(c.channels);
    for (size_t j = 0; j < c.channels; ++j) {
      // For the padding of 40 this is (j * 37) % 81 - 40, giving -40, -3, 34, -10 and so on. As 37
      // and 81 share no factor, the delays of up to 81 channels all differ, and none needs
      // clamping.
      delays[j] = static_cast<int>((j * 37) % (2 * padding + 1)) - static_cast<int>(padding);
    }
    const auto block = ZqDsp::CreateArrayData<short>(signal, delays, c.samples, padding, 1);
    ASSERT_EQ(block->Size(), c.samples * c.channels * sizeof(int16_t));
    for (size_t t = 0; t < c.samples; ++t) {
      for (size_t j = 0; j < c.channels; ++j) {
        ASSERT_EQ(SampleAt(*block, c.channels, t, j), static_cast<int>(t + padding) - delays[j])
            << c.channels << " channels of " << c.samples << " samples: sample " << t << ", channel " << j;
      }
    }
  }
}

TEST(ZqArrayDataTest, RefusesASignalShorterThanTheWindowAndItsPadding) {
  const std::vector<float> signal(1000, 0.1f);
  const std::string message =
      "std::shared_ptr<ZqDataBlock> ZqDsp::CreateArrayData(const std::vector<T> &, const std::vector<int> &, const "
      "size_t, const size_t, const size_t) [T = float]: Size of input data must be >= 'numberOfSamples' + "
      "2*'timePadding'";
  // The step counts in the required length: 400 * 2 + 2 * 101 = 1002 is more than the 1000 samples
  // given, while a padding of 100 needs exactly 1000 and is accepted below.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              ZqDsp::CreateArrayData<float>(signal, {0, 1}, 400, 101, 2);
            }),
            message);
  EXPECT_EQ(ZqDsp::CreateArrayData<float>(signal, {0, 1}, 400, 100, 2)->Size(), 400u * 2u * sizeof(int16_t));

  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [&] { ZqDsp::CreateArrayData<double>(std::vector<double>(10), {0}, 11, 0, 1); }),
            "std::shared_ptr<ZqDataBlock> ZqDsp::CreateArrayData(const std::vector<T> &, const std::vector<int> &, "
            "const size_t, const size_t, const size_t) [T = double]: Size of input data must be >= "
            "'numberOfSamples' + 2*'timePadding'");
  // A step of 0 reads every row at the padding's end, which must lie inside the signal.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ZqDsp::CreateArrayData<float>(signal, {0}, 4, 500, 0); }),
            message);
  // A delay can move the read by the padding again, so 499 reaches index 998 at most, whereas 500
  // would reach 1000, one past the end.
  EXPECT_EQ(ZqDsp::CreateArrayData<float>(signal, {0}, 4, 499, 0)->Size(), 4u * sizeof(int16_t));
  // Three samples are one short of 2 + 2 * 1 = 4. Only the type named in the message is checked
  // here.
  EXPECT_NE(ZqErrorText<std::invalid_argument>([&] {
              ZqDsp::CreateArrayData<short>(std::vector<short>(3), {0}, 2, 1, 1);
            }).find("[T = short]"),
            std::string::npos);
}

// The signal holds just the ten samples the window needs, so the length check passes and the size
// is zero only because there are no delays.
TEST(ZqArrayDataTest, NoChannelsGiveAnEmptyBlock) {
  EXPECT_EQ(ZqDsp::CreateArrayData<float>(std::vector<float>(10), {}, 10, 0, 1)->Size(), 0u);
}
