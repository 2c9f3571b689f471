/*
 * Gives delay-and-sum and filter-and-sum configurations one common form: a number of subarrays,
 * each with element weights and a band filter. Filter-and-sum is answered here with fixed values
 * and delay-and-sum is passed on to the configuration. The two functions at the end collect
 * weights and filter responses for all subarrays at a sample rate, and the beampattern calculation
 * combines them by subarray index.
 */
#include <core/beamforming/beampattern/ZqSubarrayWeights.h>

#include <core/array/ArrayGroup.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/math/linear/ZqVector.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

bool IsFilterAndSum(const BeamformingConfiguration& configuration) {
  return configuration.GetBeamformerType() == BeamformingConfiguration::FilterAndSum;
}

}  // namespace

namespace ZqDsp {

// A delay-and-sum configuration without an entry for the rate yields 0, and the collecting
// functions below then return empty vectors.
size_t GetNumberOfSubarrays(const BeamformingConfiguration& configuration, double sampleRateHz) {
  return IsFilterAndSum(configuration) ? 1 : configuration.GetNumberOfSubarrays(sampleRateHz);
}

float GetElementWeight(const BeamformingConfiguration& configuration, const ArrayGroup& group, double sampleRateHz,
                       const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
                       uint64_t arrayIndex, uint64_t subarrayIndex,
                       const ArrayDescription::MicrophoneElement& element) {
  // Returns before any lookup, so the rate and the indices are not checked for filter-and-sum. For
  // delay-and-sum an unknown rate or subarray index throws std::out_of_range.
  if (IsFilterAndSum(configuration)) {
    return 0.0f;
  }
  const SubarrayConfiguration& subarray = configuration.GetSubarrayConfiguration(sampleRateHz, subarrayIndex);
  return subarray.GetElementWeight(arrayIndex, element, group, elementVectors);
}

DelayAndSumConfig GetElementWeightMap(const BeamformingConfiguration& configuration, double sampleRateHz,
                                      uint64_t subarrayIndex) {
  if (IsFilterAndSum(configuration)) {
    return {};
  }
  return std::get<DelayAndSumConfig>(
      configuration.GetSubarrayConfiguration(sampleRateHz, subarrayIndex).GetParameters());
}

BeamformingConfiguration::SubarrayFilter GetSubarrayFilter(const BeamformingConfiguration& configuration,
                                                           double sampleRateHz, uint64_t subarrayIndex) {
  // The upper bound -1.0 stands for an open range, and the coefficients 1 and 0 hand each sample
  // through unchanged.
  if (IsFilterAndSum(configuration)) {
    // A filter-and-sum configuration is one subarray whose band filter passes everything.
    return {{0.0, -1.0}, std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(ZqVector<float>{1.0f, 0.0f}, 1))};
  }
  return configuration.GetSubarrayFilter(sampleRateHz, subarrayIndex);
}

// The result is indexed by subarray, then by a running element index through all arrays in order.
// CalculateBeampattern advances its offset in the same order, so the two have to change together.
std::vector<std::vector<float>> ExtractElementWeights(
    const BeamformingConfiguration& configuration, const ArrayGroup& group, double sampleRateHz,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors) {
  const bool filterAndSum = IsFilterAndSum(configuration);
  const size_t subarrays = GetNumberOfSubarrays(configuration, sampleRateHz);
  std::vector<std::vector<float>> weights(subarrays);
  for (auto& vector : weights) {
    vector.reserve(1024);
  }
  for (size_t a = 0; a < elementVectors.size(); ++a) {
    const auto& elements = elementVectors.at(a);
    for (size_t s = 0; s < subarrays; ++s) {
      if (filterAndSum) {
        // Zeros keep each row as long as the total number of elements, so that the running index
        // stays valid.
        weights[s].insert(weights[s].end(), elements.size(), 0.0f);
        continue;
      }
      const SubarrayConfiguration& subarray = configuration.GetSubarrayConfiguration(sampleRateHz, s);
      for (const auto& element : elements) {
        weights[s].push_back(subarray.GetElementWeight(a, element, group, elementVectors));
      }
    }
  }
  return weights;
}

std::vector<float> CalculateSubarrayFiltersResponsAtFrequency(const BeamformingConfiguration& configuration,
                                                              float frequencyHz, double sampleRateHz) {
  const size_t subarrays = GetNumberOfSubarrays(configuration, sampleRateHz);
  std::vector<float> responses;
  responses.reserve(subarrays);
  // Filters take the frequency as a fraction of half the sample rate: 1000 Hz at 48000 Hz becomes
  // 1000 / 24000, about 0.0417.
  const ZqVector<float> normalisedFrequency{static_cast<float>(double(frequencyHz) / (0.5 * sampleRateHz))};
  for (size_t s = 0; s < subarrays; ++s) {
    // Copying the pointer keeps the filter alive after the temporary returned by GetSubarrayFilter
    // is gone.
    const std::shared_ptr<ZqFilter> shared = GetSubarrayFilter(configuration, sampleRateHz, s).filter;
    if (!shared) {
      throw std::invalid_argument("ZqDsp::CalculateSubarrayFiltersResponsAtFrequency: subarray " + std::to_string(s) +
                                  " has no band filter");
    }
    // The original is shared with the configuration, so the spectrum is calculated on a separate
    // instance.
    const std::unique_ptr<ZqFilter> filter = shared->CleanCopy();
    ZqVector<float> magnitude(1, 1.0f);
    filter->CalculateSpectrum(magnitude, normalisedFrequency);
    responses.push_back(magnitude[0]);
  }
  return responses;
}

}  // namespace ZqDsp
