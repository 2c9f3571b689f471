// A point source simulated through the steering delays and the delayed array data, found
// again by a plain delay-and-sum scan over a grid of focus points: the delays, the data and
// the delay-weight-and-sum kernel must agree on sign, placement and multiplexing for the power
// to peak at the source.

#include <core/dsp/kernels/ZqArrayData.h>
#include <core/dsp/kernels/ZqDsp.h>

#include "ArrayGroupFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace zq_delay_and_sum_test {

using dsptest::Group;
using dsptest::Identity;
using dsptest::Microphone;
using dsptest::Moved;

namespace {

constexpr float kSampleRateHz = 48000.0f;
constexpr float kSoundSpeedMps = 343.0f;

// rows x columns microphones spaced by pitch, centred on the array origin, channels in row
// order, sampled in groups of four channels a quarter period apart.
ArrayDescription::MicrophoneElementVector GridArray(int rows, int columns, float pitch) {
  ArrayDescription::MicrophoneElementVector elements;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const ZqPoint3<float> position((c - (columns - 1) / 2.0f) * pitch, (r - (rows - 1) / 2.0f) * pitch, 0.0f);
      elements.push_back(Microphone(position, r * columns + c, {4.0, 0.25}));
    }
  }
  return elements;
}

struct ArraySetup {
  std::vector<ZqAffineTransform<float>> transforms;
  std::vector<ArrayDescription::MicrophoneElementVector> arrays;
};

// The index delays of every microphone of the setup for a focus point, arrays in order.
std::vector<int> GroupIndexDelays(const ArraySetup& setup, ZqPoint3<float> point) {
  std::vector<int> delays;
  for (size_t a = 0; a < setup.arrays.size(); ++a) {
    const auto arrayDelays = ZqDsp::CalculateIndexDelays(setup.arrays[a], kSampleRateHz, kSampleRateHz, point,
                                                         setup.transforms[a], kSoundSpeedMps, 1);
    delays.insert(delays.end(), arrayDelays.begin(), arrayDelays.end());
  }
  return delays;
}

}  // namespace

TEST(ZqDelayAndSumTest, PowerPeaksAtTheSimulatedSource) {
  ArraySetup setup;
  setup.transforms = {Identity(), Moved({0.75f, 0.1f, 0.02f}, 20.0f)};
  setup.arrays = {GridArray(5, 5, 0.12f), GridArray(4, 4, 0.1f)};
  // Focus grid on the plane z = 1.5 m in steps of 0.15 m.
  std::vector<ZqPoint3<float>> grid;
  for (int iy = -4; iy <= 4; ++iy) {
    for (int ix = -4; ix <= 8; ++ix) {
      grid.emplace_back(ix * 0.15f, iy * 0.15f, 1.5f);
    }
  }

  const size_t samples = 4096;
  const size_t padding = 256;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> signal(samples + 2 * padding);
  for (float& value : signal) {
    value = noise(random);
  }

  // Delays of every grid point, and the margin that keeps every read of the scan inside.
  std::vector<std::vector<int>> gridDelays;
  int margin = 0;
  for (const auto& point : grid) {
    gridDelays.push_back(GroupIndexDelays(setup, point));
    for (int delay : gridDelays.back()) {
      margin = std::max(margin, std::abs(delay));
    }
  }
  ASSERT_LT(margin, static_cast<int>(padding)) << "the source delays would be clamped";
  const int scanned = static_cast<int>(samples) - 2 * margin;

  for (const size_t sourceIndex : {size_t(4 + 4 * 13), size_t(0), size_t(11 + 6 * 13), size_t(2 + 7 * 13)}) {
    const ZqPoint3<float> source = grid[sourceIndex];
    // Each array records the source; its channels go one after the other into the scan input.
    std::vector<float> input;
    for (size_t a = 0; a < setup.arrays.size(); ++a) {
      const auto delays = ZqDsp::CalculateIndexDelays(setup.arrays[a], kSampleRateHz, kSampleRateHz, source,
                                                      setup.transforms[a], kSoundSpeedMps, 1);
      const auto block = ZqDsp::CreateArrayData<float>(signal, delays, samples, padding, 1);
      const auto* interleaved = static_cast<const int16_t*>(block->Data());
      for (size_t channel = 0; channel < delays.size(); ++channel) {
        for (size_t t = 0; t < samples; ++t) {
          input.push_back(interleaved[t * delays.size() + channel] * (1.0f / 32768.0f));
        }
      }
    }
    const int channels = static_cast<int>(input.size() / samples);
    std::map<int, float> weights;
    for (int k = 0; k < channels; ++k) {
      weights[k] = 1.0f / static_cast<float>(channels);
    }

    std::vector<double> power(grid.size());
    for (size_t g = 0; g < grid.size(); ++g) {
      std::vector<int> delays = gridDelays[g];
      for (int& delay : delays) {
        delay += margin;
      }
      std::vector<float> output(scanned, 0.0f);
      ZqDsp::DelayWeightAndSum(input.data(), weights, delays, output.data(), scanned, static_cast<int>(samples));
      for (float value : output) {
        power[g] += double(value) * value;
      }
    }
    const auto best = static_cast<size_t>(std::max_element(power.begin(), power.end()) - power.begin());
    EXPECT_EQ(best, sourceIndex) << "source at (" << source.x << ", " << source.y << "), peak at (" << grid[best].x
                                 << ", " << grid[best].y << ")";
    // Aligned, the channels add up to the source itself, whose mean power is 0.5^2 / 3.
    EXPECT_NEAR(power[sourceIndex] / scanned, 1.0 / 12.0, 0.01);
    std::vector<double> others = power;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(sourceIndex));
    EXPECT_GT(power[sourceIndex], 1.5 * *std::max_element(others.begin(), others.end()));
  }
}

}  // namespace zq_delay_and_sum_test
