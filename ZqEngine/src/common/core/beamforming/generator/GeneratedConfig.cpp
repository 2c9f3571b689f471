/*
 * Collects the result of a beamformer generation, one subarray at a time, and turns it into a
 * BeamformingConfiguration. AddSubarray appends to parallel containers, so one index selects a
 * subarray's frequency range, its weights and its filter at a given rate. The conversion walks the
 * sample rates and, within each, the subarrays, and gets the per-microphone weights from
 * GetElementWeightMap, which unpacks the flat weight vector. Sample rates are exact floating-point
 * keys throughout.
 */
#include <core/beamforming/generator/GeneratedConfig.h>

#include <core/array/ArrayGroup.h>
#include <core/dsp/filter/ZqFilter.h>

#include <stdexcept>
#include <string>
#include <utility>

GeneratedConfig::GeneratedConfig(BeamformingConfiguration::ConfigMainUsage usage,
                                 BeamformingConfiguration::GeneratorVersion version, std::vector<double> sampleRates,
                                 const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
                                 std::shared_ptr<const ArrayGroup> arrayGroup,
                                 const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones)
    : mUsage(usage),
      mVersion(version),
      mSampleRates(std::move(sampleRates)),
      mArrayGroup(std::move(arrayGroup)),
      mElementLists(elementVectors),
      mDisabledMicrophones(disabledMicrophones) {
  // A single list together with an array group stands for every array of the group: one list of 64
  // elements and 4 arrays give the counts 64, 64, 64, 64. Otherwise there is one count per list.
  // Disabled elements are included in these counts.
  if (mElementLists.size() == 1 && mArrayGroup) {
    for (size_t a = 0; a < mArrayGroup->GetNumberOfArrayGroupElements(); ++a) {
      mElementCounts.push_back(static_cast<int32_t>(mElementLists.front().size()));
    }
  } else {
    for (const auto& list : mElementLists) {
      mElementCounts.push_back(static_cast<int32_t>(list.size()));
    }
  }
}

// Each call has to bring a filter for the same set of rates. A rate left out of one call gets a
// shorter filter list, and the filters of later subarrays then sit at too low an index for that
// rate.
void GeneratedConfig::AddSubarray(BeamformingConfig::FrequencyRange range, ZqVector<float> weights,
                                  const std::map<double, std::shared_ptr<ZqFilter>>& filters) {
  mFrequencyRanges.push_back(range);
  mElementWeights.push_back(std::move(weights));
  for (const auto& [rate, filter] : filters) {
    mSubarrayFilters[rate].push_back(filter);
  }
}

std::vector<std::shared_ptr<ZqFilter>> GeneratedConfig::GetSubarrayFilters(double sampleRate) const {
  // Throws std::out_of_range for a rate that no subarray had a filter for. The returned vector is
  // a copy, but its filters are shared with this object.
  return mSubarrayFilters.at(sampleRate);
}

// Needs an array group, and a list and a disabled set at the index of each of its arrays.
std::map<BeamformingConfig::MicrophonePositionId, double> GeneratedConfig::GetElementWeightMap(int32_t subarray) const {
  if (subarray < 0 || static_cast<size_t>(subarray) >= mElementWeights.size()) {
    throw std::out_of_range("GeneratedConfig::GetElementWeightMap: subarray " + std::to_string(subarray) +
                            " >= number of subarrays " + std::to_string(mElementWeights.size()));
  }
  const ZqVector<float>& weights = mElementWeights[static_cast<size_t>(subarray)];
  std::map<BeamformingConfig::MicrophonePositionId, double> map;
  const ZqPoint3<float> massCenter = mArrayGroup->GetArrayGroupMassCenter(mElementLists);
  int64_t blockStart = 0;
  for (size_t a = 0; a < mArrayGroup->GetNumberOfArrayGroupElements(); ++a) {
    const ZqAffineTransform<float> transform = BeamformingConfig::MassCentredTransform(*mArrayGroup, a, massCenter);
    const auto& list = mElementLists.at(a);
    const auto& disabled = mDisabledMicrophones.at(a);
    const int32_t count = mElementCounts.at(a);
    // Counts the microphones of this array that own a weight, which k does not, as it also passes
    // over skipped ones. With three elements of which the second is disabled, the first array
    // takes weights 0 and 1, and the next array starts at 2.
    int64_t used = 0;
    for (int32_t k = 0; k < count; ++k) {
      const auto& element = list.at(static_cast<size_t>(k));
      if (!element.enabled || disabled.count(element.name) != 0) {
        continue;
      }
      const int64_t index = blockStart + used;
      if (index >= weights.Size()) {
        throw std::out_of_range("GeneratedConfig::GetElementWeightMap: weight vector of subarray " +
                                std::to_string(subarray) + " holds " + std::to_string(weights.Size()) +
                                " weights, fewer than the used microphones");
      }
      // If an equal id is already in the map, emplace keeps the earlier weight; used still
      // advances, so the following microphones stay aligned with their weights.
      map.emplace(BeamformingConfig::MicrophonePositionId(element, transform),
                  static_cast<double>(weights[static_cast<int>(index)]));
      ++used;
    }
    // The generator lists used microphones only, so the next array starts after this one's.
    blockStart += used;
  }
  return map;
}

std::unique_ptr<BeamformingConfiguration> GeneratedConfig::ConvertToBeamformingConfiguration(
    const GeneratedConfig& config) {
  BeamformingConfiguration::SubarrayMap subarrays;
  for (double rate : config.mSampleRates) {
    // Throws if a listed sample rate has no filters.
    const auto& filters = config.mSubarrayFilters.at(rate);
    auto& list = subarrays[rate];
    for (int32_t i = 0; i < config.GetNumberOfSubarrays(); ++i) {
      const BeamformingConfig::FrequencyRange range = config.mFrequencyRanges.at(static_cast<size_t>(i));
      DelayAndSumConfig weights;
      // The weights and ranges do not depend on the rate, so each rate gets the same ones and
      // differs only in its filters.
      for (const auto& [id, weight] : config.GetElementWeightMap(i)) {
        weights.emplace(id, weight);
      }
      list.emplace_back(SubarrayConfiguration::CreateDelayAndSumSubarray(range, range, std::move(weights)),
                        BeamformingConfiguration::SubarrayFilter{range, filters.at(static_cast<size_t>(i))});
    }
  }
  return std::make_unique<BeamformingConfiguration>(
      config.mUsage,
      BeamformingConfiguration::Description{BeamformerConfigGenerator::GetStringFromVersion(config.mVersion),
                                            "Auto generated beamformer config"},
      BeamformingConfiguration::GetMicrophoneArrayGeometryHash(config.mArrayGroup, config.mElementLists),
      BeamformingConfiguration::DelayAndSum, std::move(subarrays));
}
