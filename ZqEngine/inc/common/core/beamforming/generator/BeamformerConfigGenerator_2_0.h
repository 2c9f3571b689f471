#pragma once

#include <core/beamforming/generator/BeamformerConfigGenerator.h>
#include <core/beamforming/generator/BeamformerConfigGenerator_1_0.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

// Generator 2.0: generator 1.0 under its own version. Generation, parameters and defaults are
// those of an inner 1.0 generator, whose configurations record version 0 and so carry the name
// "BeamformerConfigGenerator_1.0". SetParameters adds a usage without an entry.
class BeamformerConfigGenerator_2_0 : public BeamformerConfigGenerator {
 public:
  static GeneratorVersion Version() { return BeamformingConfiguration::Generator_2_0; }
  static std::string VersionString();
  GeneratorVersion GetVersion() const override { return Version(); }
  std::string GetVersionString() const override { return VersionString(); }

  std::shared_ptr<const BeamformingConfiguration> GenerateConfig(
      BeamformingConfiguration::ConfigMainUsage usage,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
      std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
      const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones) override;
  const Parameters& GetParameters(BeamformingConfiguration::ConfigMainUsage usage) const override;
  void SetParameters(BeamformingConfiguration::ConfigMainUsage usage, const Parameters& parameters) override;

 private:
  BeamformerConfigGenerator_1_0 mGenerator;
};
