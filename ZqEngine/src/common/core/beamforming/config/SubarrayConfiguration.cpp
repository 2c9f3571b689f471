#include <core/beamforming/config/SubarrayConfiguration.h>

#include <core/array/ArrayGroup.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr BeamformingConfig::FrequencyRange kUnset{-1.0, -1.0};

template <typename Weights>
float WeightIn(const Weights& weights, const BeamformingConfig::MicrophonePositionId& id) {
  const auto found = weights.find(id);
  return found == weights.end() ? 0.0f : static_cast<float>(found->second);
}

}  // namespace

SubarrayConfiguration::SubarrayConfiguration() : SubarrayConfiguration(OmniConfig{}, kUnset, kUnset) {}

SubarrayConfiguration::SubarrayConfiguration(BeamformingConfig::FrequencyRange optimal,
                                             BeamformingConfig::FrequencyRange usable, DelayAndSumConfig weights)
    : SubarrayConfiguration(Parameters(std::move(weights)), optimal, usable) {}

SubarrayConfiguration::SubarrayConfiguration(BeamformingConfig::FrequencyRange optimal,
                                             BeamformingConfig::FrequencyRange usable, FilterAndSumConfig parameters)
    : SubarrayConfiguration(Parameters(std::move(parameters)), optimal, usable) {}

SubarrayConfiguration::SubarrayConfiguration(Parameters parameters, BeamformingConfig::FrequencyRange optimal,
                                             BeamformingConfig::FrequencyRange usable)
    : mParameters(std::move(parameters)), mOptimalFrequencyRange(optimal), mUsableFrequencyRange(usable) {}

SubarrayConfiguration SubarrayConfiguration::CreateDelayAndSumSubarray(BeamformingConfig::FrequencyRange optimal,
                                                                       BeamformingConfig::FrequencyRange usable,
                                                                       DelayAndSumConfig weights) {
  return SubarrayConfiguration(optimal, usable, std::move(weights));
}

SubarrayConfiguration SubarrayConfiguration::CreateFilterAndSumSubarray(BeamformingConfig::FrequencyRange optimal,
                                                                        BeamformingConfig::FrequencyRange usable,
                                                                        FilterAndSumConfig parameters) {
  return SubarrayConfiguration(optimal, usable, std::move(parameters));
}

SubarrayConfiguration SubarrayConfiguration::CreateAutomaticSoloElementSubarray() { return SubarrayConfiguration(); }

SubarrayConfiguration SubarrayConfiguration::CreateSoloElementSubarray(
    const BeamformingConfig::MicrophonePositionId& id) {
  DelayAndSumConfig weights;
  weights.emplace(id, 1.0);
  return SubarrayConfiguration({1.0, -1.0}, kUnset, std::move(weights));
}

float SubarrayConfiguration::GetElementWeight(const BeamformingConfig::MicrophonePositionId& id) const {
  if (const auto* weights = std::get_if<DelayAndSumConfig>(&mParameters)) {
    return WeightIn(*weights, id);
  }
  if (const auto* weights = std::get_if<CaponConfig>(&mParameters)) {
    return WeightIn(*weights, id);
  }
  return 0.0f;
}

float SubarrayConfiguration::GetElementWeight(
    size_t arrayIndex, const ArrayDescription::MicrophoneElement& element, const ArrayGroup& group,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors) const {
  const size_t arrays = group.GetNumberOfArrayGroupElements();
  if (arrayIndex >= arrays) {
    throw std::runtime_error(
        "float SubarrayConfiguration::GetElementWeight(size_t, const ArrayDescription::MicrophoneElement &, const "
        "ArrayGroup &, const std::vector<ArrayDescription::MicrophoneElementVector> &) const: arrayGroupIndex out of "
        "bounds (" +
        std::to_string(arrayIndex) + " >= " + std::to_string(arrays) + ")");
  }
  if (!element.enabled) {
    return 0.0f;
  }
  const ZqPoint3<float> massCenter = group.GetArrayGroupMassCenter(elementVectors);
  ZqAffineTransform<float> transform = group.GetArrayGroupElementWithIndex(arrayIndex).GetTransform();
  transform.Translate(massCenter * -1.0f);
  return GetElementWeight(BeamformingConfig::MicrophonePositionId(element, transform));
}
