#pragma once

// The cache names under which the beamforming configurations of a source's geometry are kept, one
// per usage that a source pre-calculates on this platform, made by the latest generator.
#include <core/array/ArrayConfiguration.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/generator/BeamformerConfigGenerator.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/platform/ZqPlatform.h>

#include <string>
#include <vector>

inline std::vector<std::string> PrecalculatedConfigurationNames(const StreamGroupSource& source) {
  using Config = BeamformingConfiguration;
  std::vector<Config::ConfigMainUsage> usages{Config::BroadbandPlottingLowResolution, Config::SimpleLiveAudio};
  if (ZqPlatform::GetInstance()->GetCapabilitySupported(ZqPlatform::Capability::FullBeamforming)) {
    usages.insert(usages.end(),
                  {Config::HighQualityAudio, Config::NarrowbandPlotting, Config::BroadbandPlottingHighResolution});
  }
  const auto vectors = ArrayConfiguration::ExtractMicrophoneElementVectors(source.GetArrayConfigurations());
  const std::string hash = Config::GetMicrophoneArrayGeometryHash(source.GetArrayGroup(), vectors);
  const std::string version =
      BeamformerConfigGenerator::GetStringFromVersion(BeamformerConfigGenerator::GetLatestGeneratorVersion());
  std::vector<std::string> names;
  for (const auto usage : usages) {
    names.push_back("ArrayGeometryHash_" + hash + "_MainUsage_" + Config::GetConfigMainUsageString(usage) +
                    "_GeneratorVersion_" + version);
  }
  return names;
}
