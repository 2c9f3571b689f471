// The high-quality usage of the latest generator on the 64-microphone demo array.

#include "beamforming/config/Spiral64DemoArray.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/generator/BeamformerConfigGenerator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <variant>
#include <vector>

namespace demo_array_high_quality_test {

namespace {

using Config = BeamformingConfiguration;

TEST(DemoArrayHighQualityTest, SevenSubarraysMeetTheirWhiteNoiseGainBetweenTheMidpointCrossovers) {
  const ZqScopedXdgFolders xdg;
  const auto demo = Spiral64DemoArray::Read();
  ZQ_REQUIRE_PROVIDED(demo, ZqSpiral64Resources::kNotWritten);
  const auto config =
      BeamformerConfigGenerator::Generate(BeamformerConfigGenerator::GetLatestGeneratorVersion(),
                                          Config::HighQualityAudio, demo->elementVectors, demo->group, nullptr, {});
  ASSERT_TRUE(config);

  struct Band {
    double designHz;
    double gainDb;
  };
  const std::vector<Band> bands = {{500, 3}, {800, 6}, {1200, 6}, {1750, 6}, {2500, 10}, {4000, 10}, {6000, 10}};
  for (const double rate : {44100.0, 33075.0}) {
    SCOPED_TRACE(rate);
    ASSERT_EQ(config->GetNumberOfSubarrays(rate), bands.size());
    for (size_t i = 0; i < bands.size(); ++i) {
      SCOPED_TRACE(i);
      // The inner edges are the midpoints of neighbouring design frequencies (the outer ones
      // differ between generator versions), in the subarray and in its band filter alike.
      const auto& subarray = config->GetSubarrayConfiguration(rate, i);
      const auto& filter = config->GetSubarrayFilter(rate, i);
      if (i > 0) {
        const double crossover = (bands[i - 1].designHz + bands[i].designHz) / 2;
        EXPECT_NEAR(subarray.GetUsableFrequencyRange().first, crossover, 1e-3);
        EXPECT_NEAR(filter.frequencyRange.first, crossover, 1e-3);
      }
      if (i + 1 < bands.size()) {
        const double crossover = (bands[i].designHz + bands[i + 1].designHz) / 2;
        EXPECT_NEAR(subarray.GetUsableFrequencyRange().second, crossover, 1e-3);
        EXPECT_NEAR(filter.frequencyRange.second, crossover, 1e-3);
      }

      // Every microphone is used; the weights add up to 1 and reach the white-noise gain the
      // usage asks for (on this array the diagonal loading reaches it before its cap).
      const auto* weights = std::get_if<DelayAndSumConfig>(&subarray.GetParameters());
      ASSERT_NE(weights, nullptr);
      ASSERT_EQ(weights->size(), 64u);
      double sum = 0.0;
      double squares = 0.0;
      for (const auto& [id, weight] : *weights) {
        sum += weight;
        squares += weight * weight;
      }
      EXPECT_NEAR(sum, 1.0, 1e-4);
      const double whiteNoiseGain = sum * sum / squares;
      EXPECT_GE(whiteNoiseGain * (1.0 + 1e-4), std::pow(10.0, bands[i].gainDb / 10.0)) << "gain " << whiteNoiseGain;
    }
  }
}

}  // namespace

}  // namespace demo_array_high_quality_test
