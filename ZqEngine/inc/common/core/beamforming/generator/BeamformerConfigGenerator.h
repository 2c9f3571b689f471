#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/dsp/design/ZqFilterDesign.h>

#include <zqf/array/description/ArrayDescription.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ArrayGroup;

// Computes a beamforming configuration for one usage and one array geometry: the subarrays
// (frequency bands), their element weights and their band filters at every supported sample
// rate. Versioned, so that a stored configuration names the algorithm that made it. A generator
// keeps one tuning record per usage; it is not safe to change them during a generation.
class BeamformerConfigGenerator {
 public:
  using GeneratorVersion = BeamformingConfiguration::GeneratorVersion;
  using ReportProgress = BeamformingConfiguration::ReportProgress;
  using FirFilterGeneratorParameters = ZqDsp::FirFilterGeneratorParameters;

  // The tuning of one usage.
  struct Parameters {
    struct SubarrayWeightParameters {
      double frequency = 0.0;       // design frequency, Hz
      double whiteNoiseGain = 1.0;  // required white-noise gain, linear amplitude ratio
      int32_t constraintMode = 0;
    };

    // Uniform weights, plain-sinc filters.
    explicit Parameters(std::optional<size_t> limit);
    // One subarray per (frequency Hz, gain dB) pair, in set order.
    Parameters(const std::set<std::pair<float, float>>& frequencyAndGainDb, FirFilterGeneratorParameters filter,
               std::optional<size_t> limit);
    // One subarray per frequency, all with the same gain (dB).
    Parameters(float gainDb, const std::set<float>& frequencies, FirFilterGeneratorParameters filter,
               std::optional<size_t> limit);
    Parameters(std::vector<SubarrayWeightParameters> weights, FirFilterGeneratorParameters filter,
               std::optional<size_t> limit);

    // Uniform weights, windowed-sinc filters with the rectangular window.
    static Parameters UniformWeights(std::optional<size_t> limit);
    static Parameters OptimalWeightsVariableWhiteNoiseGain(const std::set<std::pair<float, float>>& frequencyAndGainDb,
                                                           FirFilterGeneratorParameters filter,
                                                           std::optional<size_t> limit);
    // Gains already linear, modes as given.
    static Parameters OptimalWeightsVariableWhiteNoiseGain(std::vector<SubarrayWeightParameters> weights,
                                                           FirFilterGeneratorParameters filter,
                                                           std::optional<size_t> limit);
    static Parameters OptimalWeightsConstantWhiteNoiseGain(float gainDb, const std::set<float>& frequencies,
                                                           FirFilterGeneratorParameters filter,
                                                           std::optional<size_t> limit);

    // The size of subarrayWeights, or 1 when it is empty (uniform weights).
    int NumberOfSubarrays() const;
    bool IsUniformWeights() const { return subarrayWeights.empty(); }
    bool LimitNumberOfElements() const { return maxNumberOfElements.has_value(); }

    std::vector<SubarrayWeightParameters> subarrayWeights;
    FirFilterGeneratorParameters filterParameters;
    std::optional<size_t> maxNumberOfElements;
  };

  virtual ~BeamformerConfigGenerator() = default;

  virtual GeneratorVersion GetVersion() const = 0;
  virtual std::string GetVersionString() const = 0;
  // The configuration, or null when reportProgress asked to stop. An empty reportProgress is
  // never called.
  virtual std::shared_ptr<const BeamformingConfiguration> GenerateConfig(
      BeamformingConfiguration::ConfigMainUsage usage,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
      std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
      const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones) = 0;
  // Throws std::out_of_range "map::at:  key not found" for a usage without parameters.
  virtual const Parameters& GetParameters(BeamformingConfiguration::ConfigMainUsage usage) const = 0;
  virtual void SetParameters(BeamformingConfiguration::ConfigMainUsage usage, const Parameters& parameters) = 0;

  // A fresh generator of that version with its default parameters, run on the caller's thread.
  // Throws std::runtime_error "<signature> Microphone element vector list was empty." for no
  // element vectors; the generator's failures pass unchanged.
  static std::shared_ptr<const BeamformingConfiguration> Generate(
      GeneratorVersion version, BeamformingConfiguration::ConfigMainUsage usage,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
      std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
      const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones);
  // Throws std::runtime_error "<signature>: unknown beamformer config generator version (<n>)".
  static std::shared_ptr<BeamformerConfigGenerator> Create(GeneratorVersion version);
  static GeneratorVersion GetLatestGeneratorVersion();
  // Newest first.
  static std::vector<GeneratorVersion> GetAvailableGenerators();
  // "BeamformerConfigGenerator_1.0", "_2.0", "_3.0", case-sensitive. Unknown texts and versions
  // throw std::runtime_error "<signature>: unknown beamformer config generator version (<x>)".
  static GeneratorVersion GetVersionFromString(std::string text);
  static std::string GetStringFromVersion(GeneratorVersion version);
};
