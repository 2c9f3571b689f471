#pragma once

#include <core/beamforming/config/FilterAndSumConfig.h>
#include <core/beamforming/config/MicrophonePositionId.h>

#include <zqf/array/description/ArrayDescription.h>

#include <cstddef>
#include <map>
#include <utility>
#include <variant>
#include <vector>

class ArrayGroup;
class ZqKeyValueList;
class ZqValueList;

namespace BeamformingConfig {

// A band in hertz: lower cut-off, then upper cut-off; -1.0 in a bound means "not set".
using FrequencyRange = std::pair<double, double>;

// Element weights as a list of {"elementPositionId": text, "weight": number}, in id order.
ZqValueList SerializeElementWeights(const std::map<MicrophonePositionId, double>& weights);
// The reverse; a repeated id keeps the last weight. Missing keys and values of the wrong kind
// fail in the list access.
std::map<MicrophonePositionId, double> DeserializeElementWeights(const ZqValueList& list);

}  // namespace BeamformingConfig

// A subarray without parameters: the omnidirectional element.
struct OmniConfig {
  bool operator==(const OmniConfig&) const = default;
};

// Element weights of a delay-and-sum subarray, by microphone position.
struct DelayAndSumConfig : std::map<BeamformingConfig::MicrophonePositionId, double> {
  using std::map<BeamformingConfig::MicrophonePositionId, double>::map;
};

// Element weights of a Capon subarray, by microphone position.
struct CaponConfig : std::map<BeamformingConfig::MicrophonePositionId, double> {
  using std::map<BeamformingConfig::MicrophonePositionId, double>::map;
};

// One subarray of a beamforming configuration: its kind with that kind's parameters, the band
// it is designed for (optimal) and the band in which it may be used (usable; the configuration
// picks subarrays for a frequency by it). A plain value; every query may run on any thread.
class SubarrayConfiguration {
 public:
  // The alternatives in this order: 0 omni, 1 delay-and-sum, 2 filter-and-sum, 3 Capon.
  using Parameters = std::variant<OmniConfig, DelayAndSumConfig, FilterAndSumConfig, CaponConfig>;

  // Omni, all four bounds -1.0.
  SubarrayConfiguration();
  SubarrayConfiguration(BeamformingConfig::FrequencyRange optimal, BeamformingConfig::FrequencyRange usable,
                        DelayAndSumConfig weights);
  SubarrayConfiguration(BeamformingConfig::FrequencyRange optimal, BeamformingConfig::FrequencyRange usable,
                        FilterAndSumConfig parameters);
  // Reads the key-value form: "subarrayType" ("omni", "delayandsum", "filterandsum", "capon"),
  // "optimalFrequencyRange" and "usableFrequencyRange" (each {"frequencyRange": {bounds}}, a
  // missing bound reads as -1.0), then "weightedElements" or "subarrayConfig" by type. Throws
  // std::invalid_argument "Unknown subarray configuration type: <text>"; missing keys and values
  // of the wrong kind fail in the list access.
  explicit SubarrayConfiguration(const ZqKeyValueList& list);

  static SubarrayConfiguration CreateDelayAndSumSubarray(BeamformingConfig::FrequencyRange optimal,
                                                         BeamformingConfig::FrequencyRange usable,
                                                         DelayAndSumConfig weights);
  static SubarrayConfiguration CreateFilterAndSumSubarray(BeamformingConfig::FrequencyRange optimal,
                                                          BeamformingConfig::FrequencyRange usable,
                                                          FilterAndSumConfig parameters);
  // The omni subarray.
  static SubarrayConfiguration CreateAutomaticSoloElementSubarray();
  // Delay-and-sum with the one weight 1.0 for id; optimal range (1.0, -1.0), usable (-1.0, -1.0).
  static SubarrayConfiguration CreateSoloElementSubarray(const BeamformingConfig::MicrophonePositionId& id);

  // The key-value form read by the list constructor; negative bounds are left out.
  ZqKeyValueList AsList() const;

  const Parameters& GetParameters() const { return mParameters; }
  const BeamformingConfig::FrequencyRange& GetOptimalFrequencyRange() const { return mOptimalFrequencyRange; }
  const BeamformingConfig::FrequencyRange& GetUsableFrequencyRange() const { return mUsableFrequencyRange; }

  // The weight stored for the position by a delay-and-sum or Capon subarray; 0 for a position
  // without weight and for every position of an omni or filter-and-sum subarray.
  float GetElementWeight(const BeamformingConfig::MicrophonePositionId& id) const;
  // The weight of a microphone of array arrayIndex of the group (elementVectors: one vector per
  // group element, in group order), keyed by its mass-centred position; 0 for an element whose
  // position was never set (not enabled). Throws std::runtime_error "<signature>: arrayGroupIndex
  // out of bounds (<index> >= <elements>)" for an array index beyond the group.
  float GetElementWeight(size_t arrayIndex, const ArrayDescription::MicrophoneElement& element, const ArrayGroup& group,
                         const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors) const;
  // GetElementWeight of each of the elements, in their order (the group's transform made once).
  std::vector<float> GetElementWeights(
      size_t arrayIndex, const ArrayDescription::MicrophoneElementVector& elements, const ArrayGroup& group,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors) const;

  bool operator==(const SubarrayConfiguration& other) const;

 private:
  SubarrayConfiguration(Parameters parameters, BeamformingConfig::FrequencyRange optimal,
                        BeamformingConfig::FrequencyRange usable);

  Parameters mParameters;
  BeamformingConfig::FrequencyRange mOptimalFrequencyRange;
  BeamformingConfig::FrequencyRange mUsableFrequencyRange;
};
