/*
 * Checks the beamformer configuration generators by two routes: the base class's Create and
 * Generate, which pick a generator by version, and the version classes constructed directly.
 * Parameters are looked up per usage, and the generation tests follow them into the result, where
 * a subarray map holds weights and band filters per sample rate. Versions are also compared where
 * they differ: what SetParameters accepts for a usage without an entry, and what comes back when
 * the progress callable asks to stop. Spiral test arrays supply the geometry, and the group passed
 * along has to match the number of arrays in the vectors.
 */
#include "GeneratorTestArrays.h"
#include "support/ZqErrorText.h"

#include <core/beamforming/generator/BeamformerConfigGenerator_1_0.h>
#include <core/beamforming/generator/BeamformerConfigGenerator_2_0.h>
#include <core/beamforming/generator/BeamformerConfigGenerator_3_0.h>
#include <core/dsp/filter/ZqFilter.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>

namespace beamformer_config_generator_3_0_test {

namespace {

using Generator = BeamformerConfigGenerator;
using Parameters = BeamformerConfigGenerator::Parameters;
using Usage = BeamformingConfiguration::ConfigMainUsage;
using Vectors = std::vector<ArrayDescription::MicrophoneElementVector>;

// Reads the DelayAndSumConfig alternative of the variant. If a subarray held another alternative,
// std::get would throw std::bad_variant_access and the calling test would fail instead of
// comparing a wrong count.
size_t WeightCount(const BeamformingConfiguration& config, double rate, size_t index) {
  return std::get<DelayAndSumConfig>(config.GetSubarrayConfiguration(rate, index).GetParameters()).size();
}

}  // namespace

TEST(BeamformerConfigGenerator_3_0Test, CreatedByVersionWithTheirTexts) {
  struct Case {
    BeamformingConfiguration::GeneratorVersion version;
    const char* text;
  } cases[] = {{BeamformingConfiguration::Generator_1_0, "BeamformerConfigGenerator_1.0"},
               {BeamformingConfiguration::Generator_2_0, "BeamformerConfigGenerator_2.0"},
               {BeamformingConfiguration::Generator_3_0, "BeamformerConfigGenerator_3.0"}};
  for (const auto& c : cases) {
    const auto generator = Generator::Create(c.version);
    EXPECT_EQ(generator->GetVersion(), c.version);
    EXPECT_EQ(generator->GetVersionString(), c.text);
  }
  EXPECT_EQ(BeamformerConfigGenerator_2_0::Version(), BeamformingConfiguration::Generator_2_0);
  EXPECT_EQ(BeamformerConfigGenerator_3_0::VersionString(), "BeamformerConfigGenerator_3.0");
  // Pins the latest version to 3.0. Tests that ask for the latest version, such as those on the
  // demo array, follow along when this moves.
  EXPECT_EQ(Generator::GetLatestGeneratorVersion(), BeamformerConfigGenerator_3_0::Version());
}

TEST(BeamformerConfigGenerator_3_0Test, DefaultParameters) {
  const BeamformerConfigGenerator_3_0 generator;
  const Parameters& hq = generator.GetParameters(Usage::HighQualityAudio);
  const double frequencies[] = {500, 800, 1200, 1750, 2500, 4000, 6000};
  // Amplitude ratios of 3, 6 and 10 dB: 10^(6/20) is 1.99526, and its square, 3.98, is the
  // matching power ratio. The comparison below is exact, so the literals need their full
  // precision.
  const double gains[] = {1.4125375446227544, 1.9952623149688797, 1.9952623149688797, 1.9952623149688797,
                          3.1622776601683795, 3.1622776601683795, 3.1622776601683795};
  ASSERT_EQ(hq.subarrayWeights.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(hq.subarrayWeights[i].frequency, frequencies[i]);
    EXPECT_EQ(hq.subarrayWeights[i].whiteNoiseGain, gains[i]);
    EXPECT_EQ(hq.subarrayWeights[i].constraintMode, 0);
  }
  ASSERT_TRUE(std::holds_alternative<ZqDsp::FirSinc1dWindowedParameters>(hq.filterParameters));
  EXPECT_EQ(std::get<ZqDsp::FirSinc1dWindowedParameters>(hq.filterParameters).window, ZqWeightings::Rectangular);
  EXPECT_FALSE(hq.LimitNumberOfElements());
  struct Case {
    Usage usage;
    std::optional<size_t> limit;
  } cases[] = {{Usage::BroadbandPlottingLowResolution, 256},
               {Usage::BroadbandPlottingHighResolution, std::nullopt},
               {Usage::NarrowbandPlotting, 64},
               {Usage::SimpleLiveAudio, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_TRUE(generator.GetParameters(c.usage).IsUniformWeights()) << c.usage;
    EXPECT_EQ(generator.GetParameters(c.usage).maxNumberOfElements, c.limit) << c.usage;
  }
  // Unknown has no entry, and the lookup throws instead of falling back to another usage's values.
  // The text is compared whole, including the two spaces after the colon.
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { generator.GetParameters(Usage::Unknown); }),
            "map::at:  key not found");
}

TEST(BeamformerConfigGenerator_3_0Test, SetParametersReplacesButNeverAdds) {
  BeamformerConfigGenerator_3_0 latest;
  EXPECT_EQ(
      ZqErrorText<std::out_of_range>([&] { latest.SetParameters(Usage::Unknown, Parameters::UniformWeights(8)); }),
      "map::at:  key not found");
  // The refused call must not leave an entry behind, so this lookup still has to throw.
  EXPECT_THROW(latest.GetParameters(Usage::Unknown), std::out_of_range);
  latest.SetParameters(Usage::SimpleLiveAudio, Parameters::UniformWeights(8));
  EXPECT_EQ(latest.GetParameters(Usage::SimpleLiveAudio).maxNumberOfElements, 8u);

  BeamformerConfigGenerator_2_0 second;
  // Version 2.0 differs here: a usage without an entry gets one, and the narrowband entry keeps
  // its limit of 64.
  second.SetParameters(Usage::Unknown, Parameters::UniformWeights(8));
  EXPECT_EQ(second.GetParameters(Usage::Unknown).maxNumberOfElements, 8u);
  EXPECT_EQ(second.GetParameters(Usage::NarrowbandPlotting).maxNumberOfElements, 64u);
}

TEST(BeamformerConfigGenerator_3_0Test, BuildsANamedDelayAndSumConfiguration) {
  const Vectors vectors{GeneratorTestArrays::Spiral(12, 0.2f)};
  const auto group = GeneratorTestArrays::Group(1);
  const auto hash = BeamformingConfiguration::GetMicrophoneArrayGeometryHash(group, vectors);
  struct Case {
    Usage usage;
    size_t subarrays;
    size_t elements;
  } cases[] = {{Usage::SimpleLiveAudio, 1, 12}, {Usage::HighQualityAudio, 7, 12}, {Usage::Unknown, 1, 12}};
  // Unknown has no parameters in 3.0, yet Generate returns a configuration for it: one subarray
  // with the 12 elements, like the live usage. HighQualityAudio gets one subarray per design
  // frequency, hence 7.
  for (const auto& c : cases) {
    const auto config =
        Generator::Generate(BeamformingConfiguration::Generator_3_0, c.usage, vectors, group, nullptr, {});
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->GetConfigurationName(), "BeamformerConfigGenerator_3.0");
    EXPECT_EQ(config->GetConfigurationDescription(), "Auto generated beamformer config");
    EXPECT_EQ(config->GetBeamformerType(), BeamformingConfiguration::DelayAndSum);
    EXPECT_EQ(config->GetConfigMainUsage(), c.usage);
    // The hash depends on the group and the vectors, not on the usage, so one value computed
    // beforehand fits the three cases.
    EXPECT_EQ(config->GetArrayGeometryHash(), hash);
    for (double rate : {44100.0, 33075.0}) {
      ASSERT_EQ(config->GetSubarrayMap().at(rate).size(), c.subarrays) << c.usage;
      EXPECT_EQ(WeightCount(*config, rate, 0), c.elements);
    }
  }
}

// Progress is reported once before the first subarray and then after each finished one. Stopping
// at call 1 therefore comes before a subarray exists, and at call 2 after the first of seven.
TEST(BeamformerConfigGenerator_3_0Test, StoppedGenerationKeepsTheDescriptionWithoutSubarrays) {
  const Vectors vectors{GeneratorTestArrays::Spiral(8, 0.15f)};
  const auto group = GeneratorTestArrays::Group(1);
  for (int stopAt : {1, 2}) {
    int calls = 0;
    const auto config = Generator::Generate(BeamformingConfiguration::Generator_3_0, Usage::HighQualityAudio, vectors,
                                            group, [&](float) { return ++calls == stopAt; }, {});
    ASSERT_NE(config, nullptr) << stopAt;
    // After the callable has returned true it must not be called again; one more call would push
    // the count past stopAt.
    EXPECT_EQ(calls, stopAt);
    // A non-null result is no proof of a finished run: a caller has to look at the subarray map,
    // because the part already computed is dropped.
    EXPECT_TRUE(config->GetSubarrayMap().empty());
    EXPECT_EQ(config->GetConfigurationName(), "BeamformerConfigGenerator_3.0");
    EXPECT_EQ(config->GetConfigMainUsage(), Usage::HighQualityAudio);
    EXPECT_EQ(config->GetArrayGeometryHash(), BeamformingConfiguration::GetMicrophoneArrayGeometryHash(group, vectors));
    EXPECT_EQ(config->GetBeamformerType(), BeamformingConfiguration::DelayAndSum);
  }
}

TEST(BeamformerConfigGenerator_3_0Test, SecondGeneratorProducesWhatTheFirstDoes) {
  const Vectors vectors{GeneratorTestArrays::Spiral(10, 0.2f)};
  const auto group = GeneratorTestArrays::Group(1);
  BeamformerConfigGenerator_1_0 first;
  BeamformerConfigGenerator_2_0 second;
  for (Usage usage : {Usage::HighQualityAudio, Usage::SimpleLiveAudio}) {
    const auto a = first.GenerateConfig(usage, vectors, group, nullptr, {});
    const auto b = second.GenerateConfig(usage, vectors, group, nullptr, {});
    ASSERT_NE(b, nullptr);
    // The second generator's configurations carry the first one's name, although its own version
    // string says 2.0. The name stored in a configuration does not tell the two apart.
    EXPECT_EQ(b->GetConfigurationName(), "BeamformerConfigGenerator_1.0");
    EXPECT_EQ(b->GetArrayGeometryHash(), a->GetArrayGeometryHash());
    // With equal sizes, finding each rate of the first map in the second proves that both cover
    // the same rates.
    ASSERT_EQ(b->GetSubarrayMap().size(), a->GetSubarrayMap().size());
    for (const auto& [rate, subarrays] : a->GetSubarrayMap()) {
      const auto& other = b->GetSubarrayMap().at(rate);
      ASSERT_EQ(other.size(), subarrays.size());
      for (size_t i = 0; i < subarrays.size(); ++i) {
        EXPECT_EQ(std::get<DelayAndSumConfig>(other[i].first.GetParameters()),
                  std::get<DelayAndSumConfig>(subarrays[i].first.GetParameters()))
            << usage << " " << rate << " " << i;
        EXPECT_EQ(other[i].second.frequencyRange, subarrays[i].second.frequencyRange);
        const ZqVector<float> x = other[i].second.filter->GetFeedforwardCoefficients();
        const ZqVector<float> y = subarrays[i].second.filter->GetFeedforwardCoefficients();
        ASSERT_EQ(x.Size(), y.Size());
        // Coefficients are compared exactly, without a tolerance, and the first difference ends
        // the test.
        for (int k = 0; k < x.Size(); ++k) ASSERT_EQ(x[k], y[k]);
      }
    }
  }
  // Random thinning: the same number of elements, not necessarily the same ones.
  const Vectors large{GeneratorTestArrays::Spiral(80, 0.3f)};
  // 80 elements exceed this usage's limit of 64, so 16 have to go.
  const auto thinned = second.GenerateConfig(Usage::NarrowbandPlotting, large, group, nullptr, {});
  EXPECT_EQ(WeightCount(*thinned, 44100.0, 0), 64u);
  // A stopped run gives a null pointer here, where 3.0 returns a described configuration with an
  // empty map.
  EXPECT_EQ(second.GenerateConfig(Usage::HighQualityAudio, vectors, group, [](float) { return true; }, {}), nullptr);
}

}  // namespace beamformer_config_generator_3_0_test
