#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>

#include <zqf/array/description/ArrayDescription.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class ArrayGroup;

// The subarrays of a beamforming configuration as the beampattern sees them: their count, the
// weight of every microphone and how much each band filter passes. A filter-and-sum
// configuration is presented as one subarray with a pass-through filter and only zero weights.
// The configuration is only read; every function may run on any thread at the same time.
//
// elementVectors: one vector per group element, in group order, positions in each array's frame.
// An unknown sample rate or subarray index fails with the configuration's std::out_of_range.
namespace ZqDsp {

// 1 for filter-and-sum, else the configuration's count at that rate (0 for an unknown rate).
size_t GetNumberOfSubarrays(const BeamformingConfiguration& configuration, double sampleRateHz);

// The weight of one microphone of array arrayIndex in that subarray; 0 for filter-and-sum.
float GetElementWeight(const BeamformingConfiguration& configuration, const ArrayGroup& group, double sampleRateHz,
                       const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
                       uint64_t arrayIndex, uint64_t subarrayIndex, const ArrayDescription::MicrophoneElement& element);

// A copy of the subarray's weights by position; empty for filter-and-sum. Throws
// std::bad_variant_access for a subarray that is not delay-and-sum.
DelayAndSumConfig GetElementWeightMap(const BeamformingConfiguration& configuration, double sampleRateHz,
                                      uint64_t subarrayIndex);

// The subarray's band filter (sharing the filter object); for filter-and-sum a pass-through
// filter over 0 Hz upward whose magnitude is 1 at every frequency.
BeamformingConfiguration::SubarrayFilter GetSubarrayFilter(const BeamformingConfiguration& configuration,
                                                           double sampleRateHz, uint64_t subarrayIndex);

// Per subarray, one weight per microphone of the whole group: the arrays concatenated in group
// order, each array's microphones in element order. Empty for an unknown rate.
std::vector<std::vector<float>> ExtractElementWeights(
    const BeamformingConfiguration& configuration, const ArrayGroup& group, double sampleRateHz,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors);

// Per subarray, the linear magnitude of the whole filter cascade at frequencyHz (as a fraction
// of the Nyquist frequency of sampleRateHz, above 1 beyond it). Evaluated on a clean copy of each
// filter, so the shared filters are never touched. Empty for an unknown rate.
std::vector<float> CalculateSubarrayFiltersResponsAtFrequency(const BeamformingConfiguration& configuration,
                                                              float frequencyHz, double sampleRateHz);

}  // namespace ZqDsp
