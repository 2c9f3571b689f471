/*
 * Checks the static front of the beamformer generators: mapping between version values and texts,
 * building of tuning parameters, and the entry point that produces a configuration. The version
 * checks go through text lookup, listing and creation, so a new version has to be added to each of
 * these expectations. The parameter checks turn frequencies and decibel gains into sorted subarray
 * entries. The last test runs a real generation on a small spiral array and separates three
 * outcomes: an exception for empty input, a null pointer after a stop request, and a named
 * configuration on success. Error texts are compared in full, including the function signature
 * inside them.
 */
#include "GeneratorTestArrays.h"
#include "support/ZqErrorText.h"

#include <core/beamforming/generator/BeamformerConfigGenerator.h>
#include <core/beamforming/generator/BeamformerConfigGenerator_1_0.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <variant>

namespace beamformer_config_generator_test {

namespace {

using Generator = BeamformerConfigGenerator;
using Parameters = BeamformerConfigGenerator::Parameters;

}  // namespace

TEST(BeamformerConfigGeneratorTest, VersionsAndTheirTexts) {
  struct Case {
    BeamformingConfiguration::GeneratorVersion version;
    const char* text;
  } cases[] = {{BeamformingConfiguration::Generator_1_0, "BeamformerConfigGenerator_1.0"},
               {BeamformingConfiguration::Generator_2_0, "BeamformerConfigGenerator_2.0"},
               {BeamformingConfiguration::Generator_3_0, "BeamformerConfigGenerator_3.0"}};
  // Each pair is checked in both directions, so the two lookups must stay exact inverses of each
  // other.
  for (const auto& c : cases) {
    EXPECT_EQ(Generator::GetStringFromVersion(c.version), c.text);
    EXPECT_EQ(Generator::GetVersionFromString(c.text), c.version);
  }
  EXPECT_EQ(Generator::GetStringFromVersion(Generator::GetLatestGeneratorVersion()), "BeamformerConfigGenerator_3.0");
  // The list runs from newest to oldest, and the comparison depends on that order.
  EXPECT_EQ(Generator::GetAvailableGenerators(),
            (std::vector<BeamformingConfiguration::GeneratorVersion>{BeamformingConfiguration::Generator_3_0,
                                                                     BeamformingConfiguration::Generator_2_0,
                                                                     BeamformingConfiguration::Generator_1_0}));
  const auto generator = Generator::Create(BeamformingConfiguration::Generator_1_0);
  EXPECT_EQ(generator->GetVersion(), BeamformingConfiguration::Generator_1_0);
  EXPECT_EQ(generator->GetVersionString(), BeamformerConfigGenerator_1_0::VersionString());
}

TEST(BeamformerConfigGeneratorTest, UnknownVersionsAndTextsFail) {
  // Lookup is an exact match: a different case, a trailing space and an empty text are all
  // refused. The refused text is repeated unchanged between the parentheses, so the second case
  // ends in a space before the closing one.
  for (const char* text : {"beamformerconfiggenerator_3.0", "BeamformerConfigGenerator_3.0 ", ""}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Generator::GetVersionFromString(text); }),
              std::string("static BeamformingConfiguration::GeneratorVersion "
                          "BeamformerConfigGenerator::GetVersionFromString(std::string): unknown beamformer config "
                          "generator version (") +
                  text + ")");
  }
  // A value outside the three known versions. It has no text of its own, so the messages show it
  // as the number 7.
  const auto seven = static_cast<BeamformingConfiguration::GeneratorVersion>(7);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Generator::GetStringFromVersion(seven); }),
            "static std::string BeamformerConfigGenerator::GetStringFromVersion(BeamformingConfiguration::"
            "GeneratorVersion): unknown beamformer config generator version (7)");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Generator::Create(seven); }),
            "static std::shared_ptr<BeamformerConfigGenerator> "
            "BeamformerConfigGenerator::Create(BeamformingConfiguration::GeneratorVersion): unknown beamformer config "
            "generator version (7)");
}

TEST(BeamformerConfigGeneratorTest, ParametersFromFrequenciesAndGains) {
  // No element limit leaves one uniformly weighted subarray and the plain sinc filter parameters.
  const Parameters uniform(std::nullopt);
  EXPECT_EQ(uniform.NumberOfSubarrays(), 1);
  EXPECT_TRUE(uniform.IsUniformWeights());
  EXPECT_FALSE(uniform.LimitNumberOfElements());
  EXPECT_TRUE(std::holds_alternative<ZqDsp::FirSinc1dParameters>(uniform.filterParameters));

  // Giving a limit also changes the filter alternative: the variant now holds the windowed sinc
  // parameters with a rectangular window.
  const Parameters limited = Parameters::UniformWeights(64);
  EXPECT_TRUE(limited.LimitNumberOfElements());
  EXPECT_EQ(*limited.maxNumberOfElements, 64u);
  // Must be an assertion that ends the test, because std::get on the wrong alternative would
  // throw.
  ASSERT_TRUE(std::holds_alternative<ZqDsp::FirSinc1dWindowedParameters>(limited.filterParameters));
  EXPECT_EQ(std::get<ZqDsp::FirSinc1dWindowedParameters>(limited.filterParameters).window, ZqWeightings::Rectangular);

  const Parameters constant =
      Parameters::OptimalWeightsConstantWhiteNoiseGain(6.0f, {1000.0f, 500.0f}, ZqDsp::FirSinc1dParameters{}, 10);
  // The frequencies were passed as 1000 and 500 but come back ascending, one subarray for each.
  ASSERT_EQ(constant.NumberOfSubarrays(), 2);
  EXPECT_EQ(constant.subarrayWeights[0].frequency, 500.0);
  EXPECT_EQ(constant.subarrayWeights[1].frequency, 1000.0);
  for (const auto& weights : constant.subarrayWeights) {
    // Decibels are divided by 20: 6 dB gives 10^(6/20) = 10^0.3, about 1.995. The tolerance of
    // 1e-12 needs the conversion to be done in double, as float rounding is far coarser.
    EXPECT_NEAR(weights.whiteNoiseGain, std::pow(10.0, 0.3), 1e-12);
    EXPECT_EQ(weights.constraintMode, 0);
  }

  // Ordered by frequency, then gain: equal frequencies give two subarrays.
  const Parameters variable = Parameters::OptimalWeightsVariableWhiteNoiseGain(
      std::set<std::pair<float, float>>{{800.0f, 10.0f}, {800.0f, 3.0f}, {400.0f, 20.0f}}, ZqDsp::FirSinc1dParameters{},
      std::nullopt);
  // The sorted pairs are (400, 20), (800, 3) and (800, 10). Their gains become 10^1, 10^0.15 and
  // 10^0.5, so the lower gain comes first where the frequencies are equal.
  ASSERT_EQ(variable.NumberOfSubarrays(), 3);
  EXPECT_EQ(variable.subarrayWeights[0].frequency, 400.0);
  EXPECT_NEAR(variable.subarrayWeights[0].whiteNoiseGain, 10.0, 1e-12);
  EXPECT_NEAR(variable.subarrayWeights[1].whiteNoiseGain, std::pow(10.0, 0.15), 1e-12);
  EXPECT_NEAR(variable.subarrayWeights[2].whiteNoiseGain, std::pow(10.0, 0.5), 1e-12);
  EXPECT_FALSE(variable.IsUniformWeights());
}

TEST(BeamformerConfigGeneratorTest, GenerateRefusesEmptyVectorsAndStopsOnRequest) {
  const auto group = GeneratorTestArrays::Group(1);
  // The empty vector list is refused with an exception, although the group itself holds an array
  // and the callback is null.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              Generator::Generate(BeamformingConfiguration::Generator_1_0, BeamformingConfiguration::SimpleLiveAudio,
                                  {}, group, nullptr, {});
            }),
            "static std::shared_ptr<const BeamformingConfiguration> BeamformerConfigGenerator::Generate("
            "BeamformingConfiguration::GeneratorVersion, BeamformingConfiguration::ConfigMainUsage, const "
            "std::vector<ArrayDescription::MicrophoneElementVector> &, std::shared_ptr<const ArrayGroup>, "
            "BeamformingConfiguration::ReportProgress, const "
            "std::vector<std::set<ArrayDescription::MicrophoneName>> &) Microphone element vector list was empty.");

  const std::vector<ArrayDescription::MicrophoneElementVector> vectors{GeneratorTestArrays::Spiral(8, 0.2f)};
  // A callback that returns true asks for a stop. This is reported as a null result, not as an
  // exception, so callers have to test the pointer.
  EXPECT_EQ(Generator::Generate(BeamformingConfiguration::Generator_1_0, BeamformingConfiguration::SimpleLiveAudio,
                                vectors, group, [](float) { return true; }, {}),
            nullptr);
  // An empty callable is replaced, never called.
  const auto config = Generator::Generate(BeamformingConfiguration::Generator_1_0,
                                          BeamformingConfiguration::SimpleLiveAudio, vectors, group, nullptr, {});
  // Ends the test on null, since the next line dereferences the pointer.
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->GetConfigurationName(), "BeamformerConfigGenerator_1.0");
}

}  // namespace beamformer_config_generator_test
