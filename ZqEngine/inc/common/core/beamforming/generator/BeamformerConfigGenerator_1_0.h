#pragma once

#include <core/beamforming/generator/BeamformerConfigGenerator.h>

#include <zqf/math/linear/ZqVector.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Generator 1.0: splits the band at the design frequencies of the usage's parameters, gives
// every subarray a 255th-order sinc band-pass per supported sample rate and uniform or optimal
// weights, and thins arrays at random to an element budget when the usage asks. Optimal weights
// keep a unit response on the array axis and minimise the summed power between 18 and 90 degrees
// off the axis, with diagonal loading raised until the white-noise gain is reached.
class BeamformerConfigGenerator_1_0 : public BeamformerConfigGenerator {
 public:
  BeamformerConfigGenerator_1_0();

  static GeneratorVersion Version() { return BeamformingConfiguration::Generator_1_0; }
  static std::string VersionString() { return GetStringFromVersion(BeamformingConfiguration::Generator_1_0); }
  GeneratorVersion GetVersion() const override { return Version(); }
  std::string GetVersionString() const override { return VersionString(); }

  std::shared_ptr<const BeamformingConfiguration> GenerateConfig(
      BeamformingConfiguration::ConfigMainUsage usage,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
      std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
      const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones) override;
  const Parameters& GetParameters(BeamformingConfiguration::ConfigMainUsage usage) const override;
  void SetParameters(BeamformingConfiguration::ConfigMainUsage usage, const Parameters& parameters) override;

  // The optimal weights of elements at (x, y) for a design frequency (Hz) and a white-noise-gain
  // target (dB); they sum to 1. The correlation matrix over the 180 x 180 directions is built
  // in blocks of directions, so the whole steering matrix is never held.
  static ZqVector<float> CalculateOptimalWeights(const ZqVector<float>& x, const ZqVector<float>& y, float frequency,
                                                 float targetGainDb);
  // 10 log10(1 / sum w^2) in dB.
  static float WhiteNoiseGainDb(const ZqVector<float>& weights);

 private:
  std::map<BeamformingConfiguration::ConfigMainUsage, Parameters> mParameters;
};
