/*
 * Keeps a table of weighting parameters per usage and turns an entry into a delay-and-sum
 * beamforming configuration. GenerateConfig looks up the usage, has ElementWeightGenerator compute
 * the weights and filters of the subarrays, and adds the array geometry hash and the version text.
 * The numerical work, the threading and the progress calls happen in ElementWeightGenerator; the
 * defaults and the final assembly are here.
 */
#include <core/beamforming/generator/BeamformerConfigGenerator_3_0.h>

#include <core/beamforming/generator/ElementWeightGenerator.h>

#include <stdexcept>
#include <utility>

namespace {

const std::string kGenerator3VersionString =
    BeamformerConfigGenerator::GetStringFromVersion(BeamformingConfiguration::Generator_3_0);

}  // namespace

std::string BeamformerConfigGenerator_3_0::VersionString() { return kGenerator3VersionString; }

BeamformerConfigGenerator_3_0::BeamformerConfigGenerator_3_0() {
  using Usage = BeamformingConfiguration::ConfigMainUsage;
  // Amplitude ratios 10^(dB/20), since the table stores linear gains: 20 log10(1.99526) gives back
  // 6 dB. The 0 that ends each entry below is the constraint mode in which the weights must just
  // sum to 1.
  constexpr double k3Db = 1.4125375446227544;
  constexpr double k6Db = 1.9952623149688797;
  constexpr double k10Db = 3.1622776601683795;
  std::vector<Parameters::SubarrayWeightParameters> highQuality = {
      {500.0, k3Db, 0},   {800.0, k6Db, 0},   {1200.0, k6Db, 0}, {1750.0, k6Db, 0},
      {2500.0, k10Db, 0}, {4000.0, k10Db, 0}, {6000.0, k10Db, 0}};
  mParameters.emplace(
      Usage::HighQualityAudio,
      Parameters::OptimalWeightsVariableWhiteNoiseGain(
          std::move(highQuality), ZqDsp::FirSinc1dWindowedParameters{ZqWeightings::Rectangular}, std::nullopt));
  mParameters.emplace(Usage::BroadbandPlottingLowResolution, Parameters::UniformWeights(256));
  mParameters.emplace(Usage::BroadbandPlottingHighResolution, Parameters::UniformWeights(std::nullopt));
  mParameters.emplace(Usage::NarrowbandPlotting, Parameters::UniformWeights(64));
  mParameters.emplace(Usage::SimpleLiveAudio, Parameters::UniformWeights(std::nullopt));
}

const BeamformerConfigGenerator::Parameters& BeamformerConfigGenerator_3_0::GetParameters(
    BeamformingConfiguration::ConfigMainUsage usage) const {
  const auto found = mParameters.find(usage);
  if (found == mParameters.end()) {
    throw std::out_of_range("map::at:  key not found");
  }
  return found->second;
}

void BeamformerConfigGenerator_3_0::SetParameters(BeamformingConfiguration::ConfigMainUsage usage,
                                                  const Parameters& parameters) {
  // Replaces an existing entry and throws for a usage that has none, so the set of usages stays as
  // the constructor made it. The 1.0 generator adds a new entry instead.
  const auto found = mParameters.find(usage);
  if (found == mParameters.end()) {
    throw std::out_of_range("map::at:  key not found");
  }
  found->second = parameters;
}

std::shared_ptr<const BeamformingConfiguration> BeamformerConfigGenerator_3_0::GenerateConfig(
    BeamformingConfiguration::ConfigMainUsage usage,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
    const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones) {
  const auto found = mParameters.find(usage);
  // A usage without an entry gets uniform weights and no element cap. arrayGroup is passed on
  // without a move because the geometry hash below needs it again.
  const ElementWeightGenerator generator{
      found != mParameters.end() ? found->second : Parameters::UniformWeights(std::nullopt), elementVectors, arrayGroup,
      disabledMicrophones};
  BeamformingConfiguration::SubarrayMap subarrays = generator.GenerateElementWeights(std::move(reportProgress));
  // The hash is taken from the group and the full element vectors. The disabled sets are not part
  // of it, so disabling a microphone through them leaves it unchanged.
  BeamformingConfig::ArrayGeometryHash hash =
      BeamformingConfiguration::GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  return std::make_shared<const BeamformingConfiguration>(
      usage, BeamformingConfiguration::Description(kGenerator3VersionString, "Auto generated beamformer config"),
      std::move(hash), BeamformingConfiguration::DelayAndSum, std::move(subarrays));
}
