/*
 * Checks the simulator that fills array blocks with noise, and the two mixing functions that add
 * 16-bit samples. The noise tests take blocks from the simulator, copy them out with Samples and
 * treat them as interleaved, one value per microphone in each frame. Level, correlation and
 * repeatability are judged on these blocks, saturation on the simulator's table. The mixing tests
 * run on plain vectors, and the target holds the result afterwards.
 */
#include <core/simulation/sound/SpatialWhiteNoiseSimulator.h>

#include <zqf/memory/ZqDataBlock.h>

#include "SimulationTestArrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace spatial_white_noise_simulator_test {

using namespace ZqSimulation;

namespace {

const std::vector<ZqPoint3<float>> kFourMicrophones = {
    {0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.0f, 0.1f, 0.0f}, {0.1f, 0.1f, 0.0f}};

// Copies the bytes out as native 16-bit values, so the result no longer depends on the block's
// lifetime.
std::vector<int16_t> Samples(const std::shared_ptr<ZqDataBlock>& block) {
  const auto* data = reinterpret_cast<const int16_t*>(block->Data());
  return std::vector<int16_t>(data, data + block->Size() / sizeof(int16_t));
}

}  // namespace

TEST(SpatialWhiteNoiseSimulatorTest, EachChannelCarriesIndependentNoiseAtItsLevel) {
  const auto array = MakeSimulationArray(kFourMicrophones, 48000.0, 1024);
  struct Case {
    double levelDb;
    // In sample units, 32767 times the amplitude of the level: 60 dB is 0.001 and gives 32.767, 94
    // dB is 0.0501 and gives 1642.2.
    double expectedDeviation;
  };
  for (const Case& c : std::vector<Case>{{60.0, 32.767}, {94.0, 1642.2}}) {
    SpatialWhiteNoiseSimulator simulator(std::nullopt, array, ReferencedLevel::FromDecibels(c.levelDb));
    std::vector<std::vector<double>> channels(4);
    for (int b = 0; b < 4; ++b) {
      const auto block = Samples(simulator.GetNextBlock());
      ASSERT_EQ(block.size(), 4u * 1024u);
      // Undoes the interleaving: index 6 is the third microphone's sample of frame 1. Four blocks
      // give 4096 samples per channel.
      for (size_t i = 0; i < block.size(); ++i) channels[i % 4].push_back(block[i]);
    }
    const double n = double(channels[0].size());
    for (size_t j = 0; j < 4; ++j) {
      double power = 0.0;
      for (double v : channels[j]) power += v * v;
      // An RMS from 4096 normal deviates scatters by about 1 %, so 5 % leaves room.
      EXPECT_NEAR(std::sqrt(power / n) / c.expectedDeviation, 1.0, 0.05) << c.levelDb << " dB channel " << j;
      for (size_t k = j + 1; k < 4; ++k) {
        double cross = 0.0;
        for (size_t i = 0; i < channels[j].size(); ++i) cross += channels[j][i] * channels[k][i];
        // Divided by one channel's power this is nearly the correlation coefficient, as both
        // channels have the same level. For independent noise it scatters by about 1/64, or 1.6 %.
        EXPECT_LT(std::abs(cross / power), 0.05) << c.levelDb << " dB channels " << j << "," << k;
      }
      // White in time: neighbouring samples uncorrelated.
      double lag = 0.0;
      for (size_t i = 1; i < channels[j].size(); ++i) lag += channels[j][i] * channels[j][i - 1];
      EXPECT_LT(std::abs(lag / power), 0.05) << c.levelDb << " dB channel " << j;
    }
  }
}

TEST(SpatialWhiteNoiseSimulatorTest, RepeatsAcrossSimulatorsAndContinuesAfterReset) {
  const auto array = MakeSimulationArray(kFourMicrophones, 48000.0, 4800);
  const auto level = ReferencedLevel::FromDecibels(70.0);
  SpatialWhiteNoiseSimulator first(ZqTimeInterval::Seconds(10.0), array, level);
  SpatialWhiteNoiseSimulator second(ZqTimeInterval::Seconds(10.0), array, level);
  std::vector<std::vector<int16_t>> blocks;
  int available = 0;
  while (first.HasNextBlock()) {
    ASSERT_TRUE(second.HasNextBlock());
    auto block = Samples(first.GetNextBlock());
    ASSERT_EQ(block, Samples(second.GetNextBlock())) << "block " << available;
    if (available < 3) blocks.push_back(block);
    ++available;
  }
  // 10 s at 48 kHz are 480000 frames, which is 100 blocks of 4800.
  EXPECT_EQ(available, 100);
  first.Reset(ZqTimeInterval());
  EXPECT_TRUE(first.HasNextBlock());
  // Reset sets the time back but does not restart the noise: the first block after it differs from
  // the first block of the run.
  EXPECT_NE(Samples(first.GetNextBlock()), blocks[0]);
}

TEST(SpatialWhiteNoiseSimulatorTest, SaturatesDeviatesBeyondTheSampleRange) {
  const auto array = MakeSimulationArray(kFourMicrophones, 48000.0, 1024);
  SpatialWhiteNoiseSimulator simulator(std::nullopt, array, ReferencedLevel::FromDecibels(126.0));
  int atLimit = 0;
  const auto& table = simulator.GetTable();
  for (int16_t v : table) {
    if (v == std::numeric_limits<int16_t>::max() || v == std::numeric_limits<int16_t>::min()) ++atLimit;
  }
  // A deviation of twice full scale puts about 62 % of the deviates beyond the range; wrapping
  // would scatter them over the whole range instead.
  EXPECT_GT(atLimit, int(table.size() / 2));
}

TEST(SpatialWhiteNoiseSimulatorTest, ScaledMixingTruncatesAndSaturates) {
  struct Case {
    int16_t target, source;
    double gain;
    int16_t expected;
  };
  // The fraction is cut toward zero on both sides: 3 * 0.5 gives 1 and -3 * 0.5 gives -1, where
  // rounding down would give -2. Sums beyond the range stop at the limit: 5000 + 30000 gives
  // 32767.
  const std::vector<Case> cases = {
      {5000, 30000, 1.0, 32767}, {-5000, -30000, 1.0, -32768},
      {100, 200, 1.0, 300},      {0, 3, 0.5, 1},
      {0, -3, 0.5, -1},          {10, 3, 0.5, 11},
      {-10, -3, 0.5, -11},       {0, 32767, 2.0, 32767},
      {0, -32768, 2.0, -32768},  {1, 32767, 1.0, 32767},
      {0, 1000, 0.0, 0},         {0, 10000, 1.995262315, 19952},
      {32767, -32768, 1.0, -1},  {0, 7, -1.0, -7},
  };
  std::vector<int16_t> target;
  for (const auto& c : cases) {
    int16_t value = c.target;
    MixScaledSaturating(&value, &c.source, c.gain, 1);
    EXPECT_EQ(value, c.expected) << c.gain << " x " << c.source << " + " << c.target;
    target.push_back(c.target);
  }
  // A run of samples mixes each on its own; a count of 0 touches nothing.
  std::vector<int16_t> source(target.size(), 1000);
  std::vector<int16_t> mixed = target;
  MixScaledSaturating(mixed.data(), source.data(), 1.0, 0);
  EXPECT_EQ(mixed, target);
  MixScaledSaturating(mixed.data(), source.data(), 1.0, mixed.size());
  for (size_t i = 0; i < mixed.size(); ++i) {
    // The sum is formed as int and cannot wrap. With 1000 added everywhere, the upper limit alone
    // can be reached.
    EXPECT_EQ(mixed[i], std::min(32767, target[i] + 1000)) << i;
  }
}

TEST(SpatialWhiteNoiseSimulatorTest, MixingSaturatesAtTheSampleLimits) {
  struct Case {
    int16_t target, source, expected;
  };
  const std::vector<Case> cases = {
      {1000, 2000, 3000},  {32000, 1000, 32767},     {-32000, -1000, -32768}, {32767, 32767, 32767},
      {-32768, 32767, -1}, {-20000, -20000, -32768}, {20000, 20000, 32767},
  };
  std::vector<int16_t> target, source;
  for (const auto& c : cases) {
    target.push_back(c.target);
    source.push_back(c.source);
  }
  // All pairs go through one call, so neighbours with different outcomes must not affect each
  // other.
  MixSaturating(target.data(), source.data(), target.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(target[i], cases[i].expected) << cases[i].target << " + " << cases[i].source;
  }
}

}  // namespace spatial_white_noise_simulator_test
