#include <core/beamforming/config/BeamformingConfiguration.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

struct UsageText {
  BeamformingConfiguration::ConfigMainUsage usage;
  const char* text;
};

// The first text of each usage is the one written; the others are older spellings still read.
constexpr UsageText kUsageTexts[] = {
    {BeamformingConfiguration::Unknown, "unknown"},
    {BeamformingConfiguration::HighQualityAudio, "high-quality-audio"},
    {BeamformingConfiguration::BroadbandPlottingLowResolution, "broadband-plotting-low-resolution"},
    {BeamformingConfiguration::BroadbandPlottingHighResolution, "broadband-plotting-high-resolution"},
    {BeamformingConfiguration::NarrowbandPlotting, "narrowband-plotting"},
    {BeamformingConfiguration::SimpleLiveAudio, "simple-live-audio"},
    {BeamformingConfiguration::HighQualityAudio, "highQualityAudio"},
    {BeamformingConfiguration::HighQualityAudio, "audio"},
    {BeamformingConfiguration::BroadbandPlottingLowResolution, "broadbandPlottingLowRes"},
    {BeamformingConfiguration::BroadbandPlottingHighResolution, "broadbandPlottingHighRes"},
    {BeamformingConfiguration::NarrowbandPlotting, "narrowbandPlotting"},
};

// A checked lookup with the system's text for a missing key.
const BeamformingConfiguration::SubarrayMap::mapped_type& SubarraysAt(const BeamformingConfiguration::SubarrayMap& map,
                                                                    double sampleRate) {
  const auto found = map.find(sampleRate);
  if (found == map.end()) {
    throw std::out_of_range("map::at:  key not found");
  }
  return found->second;
}

}  // namespace

const std::map<BeamformingConfiguration::BeamformerType, std::string>& BeamformingConfiguration::BeamformerTypeString() {
  static const std::map<BeamformerType, std::string> texts{{DelayAndSum, "DelayAndSum"}, {FilterAndSum, "FilterAndSum"}};
  return texts;
}

BeamformingConfiguration::BeamformingConfiguration() : mMainUsage(Unknown), mBeamformerType(DelayAndSum) {}

BeamformingConfiguration::BeamformingConfiguration(ConfigMainUsage usage, Description description,
                                                   BeamformingConfig::ArrayGeometryHash hash, BeamformerType type,
                                                   SubarrayMap subarrays)
    : mName(std::move(description.first)),
      mDescription(std::move(description.second)),
      mArrayGeometryHash(std::move(hash)),
      mMainUsage(usage),
      mBeamformerType(type),
      mSubarrays(std::move(subarrays)) {}

size_t BeamformingConfiguration::GetNumberOfSubarrays(double sampleRate) const {
  const auto found = mSubarrays.find(sampleRate);
  return found == mSubarrays.end() ? 0 : found->second.size();
}

const SubarrayConfiguration& BeamformingConfiguration::GetSubarrayConfiguration(double sampleRate, size_t index) const {
  const auto& subarrays = SubarraysAt(mSubarrays, sampleRate);
  if (index >= subarrays.size()) {
    throw std::out_of_range(
        "const SubarrayConfiguration &BeamformingConfiguration::GetSubarrayConfiguration(double, size_t) const No "
        "subarray configuration exists for index " +
        std::to_string(index));
  }
  return subarrays[index].first;
}

const BeamformingConfiguration::SubarrayFilter& BeamformingConfiguration::GetSubarrayFilter(double sampleRate,
                                                                                          size_t index) const {
  const auto& subarrays = SubarraysAt(mSubarrays, sampleRate);
  if (index >= subarrays.size()) {
    throw std::out_of_range("vector");
  }
  return subarrays[index].second;
}

size_t BeamformingConfiguration::GetSubarrayIndexForFrequency(double sampleRate, float frequency) const {
  const auto& subarrays = SubarraysAt(mSubarrays, sampleRate);
  if (subarrays.size() == 1) {
    return 0;
  }
  const double frequencyHz = frequency;
  for (size_t i = 0; i < subarrays.size(); ++i) {
    const auto& [lower, upper] = subarrays[i].first.GetUsableFrequencyRange();
    if (lower == -1.0 && upper == -1.0) {
      break;
    }
    const double lowerHz = std::max(lower, 0.0);
    const double upperHz = upper == -1.0 ? std::numeric_limits<double>::max() : upper;
    if (lowerHz <= frequencyHz && frequencyHz <= upperHz) {
      return i;
    }
  }
  throw std::runtime_error(
      "size_t BeamformingConfiguration::GetSubarrayIndexForFrequency(double, float) const could not determine which "
      "subarray to choose for given frequency. When having multiple subarrays, and using this api, a continous usable "
      "frequency range is required");
}

std::string BeamformingConfiguration::GetConfigMainUsageString(ConfigMainUsage usage) {
  for (const auto& entry : kUsageTexts) {
    if (entry.usage == usage) {
      return entry.text;
    }
  }
  throw std::invalid_argument(
      "static std::string BeamformingConfiguration::GetConfigMainUsageString(ConfigMainUsage) Invalid beamformer "
      "config main usage type " +
      std::to_string(static_cast<int32_t>(usage)));
}

BeamformingConfiguration::ConfigMainUsage BeamformingConfiguration::GetConfigMainUsageFromString(std::string text) {
  for (const auto& entry : kUsageTexts) {
    if (text == entry.text) {
      return entry.usage;
    }
  }
  throw std::invalid_argument(
      "static BeamformingConfiguration::ConfigMainUsage BeamformingConfiguration::GetConfigMainUsageFromString(std::"
      "string) Invalid beamformer config main usage " +
      text);
}

std::vector<BeamformingConfiguration::ConfigMainUsage> BeamformingConfiguration::ListConfigMainUsages() {
  return {HighQualityAudio, BroadbandPlottingLowResolution, BroadbandPlottingHighResolution, NarrowbandPlotting,
          SimpleLiveAudio};
}
