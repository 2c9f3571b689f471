/*
 * Serves generator version 2.0 by handing configuration requests and parameter access unchanged to
 * the generator held in mGenerator, so defaults, errors and the reaction to a stop request are
 * those of that generator.
 */
#include <core/beamforming/generator/BeamformerConfigGenerator_2_0.h>

#include <utility>

namespace {

// Initialised at program start by a call into another translation unit. This does not depend on
// initialisation order, because the texts returned there are constexpr.
const std::string kGenerator2VersionString =
    BeamformerConfigGenerator::GetStringFromVersion(BeamformingConfiguration::Generator_2_0);

}  // namespace

std::string BeamformerConfigGenerator_2_0::VersionString() { return kGenerator2VersionString; }

std::shared_ptr<const BeamformingConfiguration> BeamformerConfigGenerator_2_0::GenerateConfig(
    BeamformingConfiguration::ConfigMainUsage usage,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
    const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones) {
  return mGenerator.GenerateConfig(usage, elementVectors, std::move(arrayGroup), std::move(reportProgress),
                                   disabledMicrophones);
}

const BeamformerConfigGenerator::Parameters& BeamformerConfigGenerator_2_0::GetParameters(
    BeamformingConfiguration::ConfigMainUsage usage) const {
  return mGenerator.GetParameters(usage);
}

void BeamformerConfigGenerator_2_0::SetParameters(BeamformingConfiguration::ConfigMainUsage usage,
                                                  const Parameters& parameters) {
  mGenerator.SetParameters(usage, parameters);
}
