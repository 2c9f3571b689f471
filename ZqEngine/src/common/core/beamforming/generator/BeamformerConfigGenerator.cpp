/*
 * Picks a beamformer configuration generator by version and builds the parameter sets that tell it
 * how to weight microphones. Generate is the entry point: it rejects an empty element list, has
 * Create make a generator, and forwards the call with the progress callback wrapped. Since that
 * generator is new on each call, it works with the defaults its class sets up; SetParameters on
 * another instance has no effect on it. Parameters holds one weight entry per subarray, and an
 * empty list counts as one subarray. Versions are converted to text and back through three shared
 * constants.
 */
#include <core/beamforming/generator/BeamformerConfigGenerator.h>

#include <core/beamforming/generator/BeamformerConfigGenerator_1_0.h>
#include <core/beamforming/generator/BeamformerConfigGenerator_2_0.h>
#include <core/beamforming/generator/BeamformerConfigGenerator_3_0.h>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

// GetVersionFromString matches these texts exactly, so changing one makes text written earlier
// unreadable.
constexpr const char* kVersion1 = "BeamformerConfigGenerator_1.0";
constexpr const char* kVersion2 = "BeamformerConfigGenerator_2.0";
constexpr const char* kVersion3 = "BeamformerConfigGenerator_3.0";

// Converts dB to an amplitude ratio, 10^(dB/20): 6 dB gives about 1.995 and 10 dB about 3.162. The
// generators go back to dB with 20 log10.
double LinearGain(float gainDb) { return std::pow(10.0, static_cast<double>(gainDb) * 0.05); }

}  // namespace

BeamformerConfigGenerator::Parameters::Parameters(std::optional<size_t> limit)
    : filterParameters(ZqDsp::FirSinc1dParameters{}), maxNumberOfElements(limit) {}

BeamformerConfigGenerator::Parameters::Parameters(const std::set<std::pair<float, float>>& frequencyAndGainDb,
                                                  FirFilterGeneratorParameters filter, std::optional<size_t> limit)
    : filterParameters(std::move(filter)), maxNumberOfElements(limit) {
  // The set iterates in ascending frequency, which the generators rely on when they place band
  // edges midway between neighbouring entries. Two pairs with the same frequency but different
  // gains are both kept and become two subarrays.
  for (const auto& [frequency, gainDb] : frequencyAndGainDb) {
    subarrayWeights.push_back({static_cast<double>(frequency), LinearGain(gainDb), 0});
  }
}

BeamformerConfigGenerator::Parameters::Parameters(float gainDb, const std::set<float>& frequencies,
                                                  FirFilterGeneratorParameters filter, std::optional<size_t> limit)
    : filterParameters(std::move(filter)), maxNumberOfElements(limit) {
  for (float frequency : frequencies) {
    subarrayWeights.push_back({static_cast<double>(frequency), LinearGain(gainDb), 0});
  }
}

// The vector's order is taken as it is, so the caller must supply ascending frequencies for the
// band edges to come out in order. Gains are amplitude ratios here, not dB.
BeamformerConfigGenerator::Parameters::Parameters(std::vector<SubarrayWeightParameters> weights,
                                                  FirFilterGeneratorParameters filter, std::optional<size_t> limit)
    : subarrayWeights(std::move(weights)), filterParameters(std::move(filter)), maxNumberOfElements(limit) {}

BeamformerConfigGenerator::Parameters BeamformerConfigGenerator::Parameters::UniformWeights(
    std::optional<size_t> limit) {
  Parameters parameters(limit);
  // With no weight entries there is a single subarray, which the generators give the fixed
  // coefficients {1, 0}. The filter design chosen here matters once several entries are added to
  // the returned object.
  parameters.filterParameters = ZqDsp::FirSinc1dWindowedParameters{ZqWeightings::Rectangular};
  return parameters;
}

BeamformerConfigGenerator::Parameters BeamformerConfigGenerator::Parameters::OptimalWeightsVariableWhiteNoiseGain(
    const std::set<std::pair<float, float>>& frequencyAndGainDb, FirFilterGeneratorParameters filter,
    std::optional<size_t> limit) {
  return Parameters(frequencyAndGainDb, std::move(filter), limit);
}

BeamformerConfigGenerator::Parameters BeamformerConfigGenerator::Parameters::OptimalWeightsVariableWhiteNoiseGain(
    std::vector<SubarrayWeightParameters> weights, FirFilterGeneratorParameters filter, std::optional<size_t> limit) {
  return Parameters(std::move(weights), std::move(filter), limit);
}

BeamformerConfigGenerator::Parameters BeamformerConfigGenerator::Parameters::OptimalWeightsConstantWhiteNoiseGain(
    float gainDb, const std::set<float>& frequencies, FirFilterGeneratorParameters filter,
    std::optional<size_t> limit) {
  return Parameters(gainDb, frequencies, std::move(filter), limit);
}

int BeamformerConfigGenerator::Parameters::NumberOfSubarrays() const {
  return subarrayWeights.empty() ? 1 : static_cast<int>(subarrayWeights.size());
}

std::shared_ptr<const BeamformingConfiguration> BeamformerConfigGenerator::Generate(
    GeneratorVersion version, BeamformingConfiguration::ConfigMainUsage usage,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
    const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones) {
  if (elementVectors.empty()) {
    throw std::runtime_error(
        "static std::shared_ptr<const BeamformingConfiguration> BeamformerConfigGenerator::Generate("
        "BeamformingConfiguration::GeneratorVersion, BeamformingConfiguration::ConfigMainUsage, const "
        "std::vector<ArrayDescription::MicrophoneElementVector> &, std::shared_ptr<const ArrayGroup>, "
        "BeamformingConfiguration::ReportProgress, const std::vector<std::set<ArrayDescription::MicrophoneName>> &)"
        " Microphone element vector list was empty.");
  }
  const std::shared_ptr<BeamformerConfigGenerator> generator = Create(version);
  // Calling an empty std::function throws, so the wrapper answers false, meaning carry on, when
  // the caller gave no callback. A true result asks the generator to stop.
  ReportProgress wrapper = [reportProgress = std::move(reportProgress)](float fraction) {
    return reportProgress ? reportProgress(fraction) : false;
  };
  return generator->GenerateConfig(usage, elementVectors, std::move(arrayGroup), std::move(wrapper),
                                   disabledMicrophones);
}

std::shared_ptr<BeamformerConfigGenerator> BeamformerConfigGenerator::Create(GeneratorVersion version) {
  constexpr const char* kSignature =
      "static std::shared_ptr<BeamformerConfigGenerator> "
      "BeamformerConfigGenerator::Create(BeamformingConfiguration::GeneratorVersion)";
  if (version == BeamformingConfiguration::Generator_3_0) {
    return std::make_shared<BeamformerConfigGenerator_3_0>();
  }
  if (version == BeamformingConfiguration::Generator_2_0) {
    return std::make_shared<BeamformerConfigGenerator_2_0>();
  }
  if (version == BeamformingConfiguration::Generator_1_0) {
    return std::make_shared<BeamformerConfigGenerator_1_0>();
  }
  // Reached by a value that matches none of the three enumerators above, such as one cast from an
  // integer, so the message carries its number.
  throw std::runtime_error(std::string(kSignature) + ": unknown beamformer config generator version (" +
                           std::to_string(static_cast<int32_t>(version)) + ")");
}

BeamformerConfigGenerator::GeneratorVersion BeamformerConfigGenerator::GetLatestGeneratorVersion() {
  return BeamformingConfiguration::Generator_3_0;
}

std::vector<BeamformerConfigGenerator::GeneratorVersion> BeamformerConfigGenerator::GetAvailableGenerators() {
  // Newest first; the first entry is the one GetLatestGeneratorVersion returns, and the two must
  // be kept in step when a generator is added.
  return {BeamformingConfiguration::Generator_3_0, BeamformingConfiguration::Generator_2_0,
          BeamformingConfiguration::Generator_1_0};
}

BeamformerConfigGenerator::GeneratorVersion BeamformerConfigGenerator::GetVersionFromString(std::string text) {
  if (text == kVersion3) return BeamformingConfiguration::Generator_3_0;
  if (text == kVersion2) return BeamformingConfiguration::Generator_2_0;
  if (text == kVersion1) return BeamformingConfiguration::Generator_1_0;
  throw std::runtime_error(
      "static BeamformingConfiguration::GeneratorVersion BeamformerConfigGenerator::GetVersionFromString(std::string)"
      ": unknown beamformer config generator version (" +
      text + ")");
}

std::string BeamformerConfigGenerator::GetStringFromVersion(GeneratorVersion version) {
  // Without a default case a compiler can warn when an enumerator is added but gets no text. A
  // value outside the enumerators falls through to the throw.
  switch (version) {
    case BeamformingConfiguration::Generator_1_0:
      return kVersion1;
    case BeamformingConfiguration::Generator_2_0:
      return kVersion2;
    case BeamformingConfiguration::Generator_3_0:
      return kVersion3;
  }
  throw std::runtime_error(
      "static std::string BeamformerConfigGenerator::GetStringFromVersion(BeamformingConfiguration::GeneratorVersion)"
      ": unknown beamformer config generator version (" +
      std::to_string(static_cast<int32_t>(version)) + ")");
}
