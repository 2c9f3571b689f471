#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/generator/BeamformerConfigGenerator.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/math/linear/ZqVector.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class ArrayGroup;
class ZqFilter;

// The working result of a generator: subarrays added one by one (band, one weight per used
// microphone, one filter per sample rate), then converted into a delay-and-sum configuration.
// Used microphones: enabled and not in their array's disabled set; the weights list them array
// by array in group order, each array in element order. Not thread-safe while being filled.
class GeneratedConfig {
 public:
  GeneratedConfig(BeamformingConfiguration::ConfigMainUsage usage, BeamformingConfiguration::GeneratorVersion version,
                  std::vector<double> sampleRates,
                  const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
                  std::shared_ptr<const ArrayGroup> arrayGroup,
                  const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones);

  void AddSubarray(BeamformingConfig::FrequencyRange range, ZqVector<float> weights,
                   const std::map<double, std::shared_ptr<ZqFilter>>& filters);

  int32_t GetNumberOfSubarrays() const { return static_cast<int32_t>(mElementWeights.size()); }
  // Throws std::out_of_range for a rate without filters.
  std::vector<std::shared_ptr<ZqFilter>> GetSubarrayFilters(double sampleRate) const;
  std::vector<BeamformingConfig::FrequencyRange> GetFrequencyRanges() const { return mFrequencyRanges; }
  const std::vector<double>& GetSampleRates() const { return mSampleRates; }
  // The subarray's weights keyed by mass-centred position id; the first element of a position
  // keeps its weight. Throws std::out_of_range for an index beyond the subarrays, a group with
  // more arrays than element lists or disabled sets, an element count beyond its list, and a
  // weight vector shorter than the used microphones.
  std::map<BeamformingConfig::MicrophonePositionId, double> GetElementWeightMap(int32_t subarray) const;

  // Named after the generator version, "Auto generated beamformer config", delay-and-sum, every
  // subarray's range as optimal and usable range and as its filter's range. Throws
  // std::out_of_range when a listed rate lacks filters for every subarray.
  static std::unique_ptr<BeamformingConfiguration> ConvertToBeamformingConfiguration(const GeneratedConfig& config);

 private:
  BeamformingConfiguration::ConfigMainUsage mUsage;
  BeamformingConfiguration::GeneratorVersion mVersion;
  std::vector<double> mSampleRates;
  std::shared_ptr<const ArrayGroup> mArrayGroup;
  std::vector<ArrayDescription::MicrophoneElementVector> mElementLists;
  std::map<double, std::vector<std::shared_ptr<ZqFilter>>> mSubarrayFilters;
  std::vector<BeamformingConfig::FrequencyRange> mFrequencyRanges;
  std::vector<ZqVector<float>> mElementWeights;
  std::vector<int32_t> mElementCounts;
  std::vector<std::set<ArrayDescription::MicrophoneName>> mDisabledMicrophones;
};
