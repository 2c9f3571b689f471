#pragma once

#include <core/beamforming/generator/BeamformerConfigGenerator.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Generator 3.0, the latest: the element selection, deterministic thinning, constrained optimal
// weights and band filters of ElementWeightGenerator, assembled into a delay-and-sum
// configuration named "BeamformerConfigGenerator_3.0" whose weights are keyed by microphone
// position. The subarrays of one generation are computed in parallel on the processing pool;
// progress is reported on the calling thread in rising order. Never returns null: a generation
// stopped by the progress callable gives a configuration without subarrays. SetParameters
// refuses a usage without an entry (std::out_of_range "map::at:  key not found").
class BeamformerConfigGenerator_3_0 : public BeamformerConfigGenerator {
 public:
  BeamformerConfigGenerator_3_0();

  static GeneratorVersion Version() { return BeamformingConfiguration::Generator_3_0; }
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
  std::map<BeamformingConfiguration::ConfigMainUsage, Parameters> mParameters;
};
