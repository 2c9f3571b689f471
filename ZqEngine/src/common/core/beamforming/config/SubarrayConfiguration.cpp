/*
 * Holds the settings of one subarray, converts them to and from a key-value list, and answers
 * which weight a microphone has in it. The settings are a variant of four kinds plus an optimal
 * and a usable frequency range. Weights are keyed by quantised position, so a lookup for an
 * element first moves it into the mass-centred frame of its array group, builds the id there and
 * then searches the map. The list form written by AsList is what the list constructor reads back.
 */
#include <core/beamforming/config/SubarrayConfiguration.h>

#include <core/array/ArrayGroup.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr BeamformingConfig::FrequencyRange kUnset{-1.0, -1.0};

// An id that is not in the map has weight 0, the same answer as for an element that takes no part.
// A template, because the delay-and-sum and Capon weights are distinct types.
template <typename Weights>
float WeightIn(const Weights& weights, const BeamformingConfig::MicrophonePositionId& id) {
  const auto found = weights.find(id);
  return found == weights.end() ? 0.0f : static_cast<float>(found->second);
}

// {"frequencyRange": {"lowerCutoffFrequency", "upperCutoffFrequency"}}; negative bounds left out.
ZqKeyValueList RangeAsList(const BeamformingConfig::FrequencyRange& range) {
  ZqKeyValueList bounds;
  if (range.first >= 0.0) bounds.Add({"lowerCutoffFrequency", ZqValue(range.first)});
  if (range.second >= 0.0) bounds.Add({"upperCutoffFrequency", ZqValue(range.second)});
  return ZqKeyValueList("frequencyRange", ZqValue(std::move(bounds)));
}

// A missing bound reads as -1.0: a list with just a lower cutoff of 300 gives {300, -1}. The inner
// "frequencyRange" list itself is fetched without a default.
BeamformingConfig::FrequencyRange RangeFromList(const ZqKeyValueList& list) {
  const ZqKeyValueList& bounds = list.Get("frequencyRange").GetKeyValueList();
  return {bounds.GetDefault("lowerCutoffFrequency", ZqValue(-1.0)).GetDouble(),
          bounds.GetDefault("upperCutoffFrequency", ZqValue(-1.0)).GetDouble()};
}

// Picks the variant alternative from the type name. The names must stay equal to kTypeNames in
// AsList, or a written list can't be read again; an unknown name throws std::invalid_argument.
SubarrayConfiguration::Parameters ParametersFromList(const ZqKeyValueList& list) {
  const std::string& type = list.Get("subarrayType").GetString();
  if (type == "omni") return OmniConfig{};
  // Both kinds store the same "weightedElements" list and differ just in the type built from it,
  // so the name is tested again once the weights are read.
  if (type == "delayandsum" || type == "capon") {
    auto weights = BeamformingConfig::DeserializeElementWeights(list.Get("weightedElements").GetValueList());
    if (type == "capon") return CaponConfig(weights.begin(), weights.end());
    return DelayAndSumConfig(weights.begin(), weights.end());
  }
  if (type == "filterandsum") return FilterAndSumConfig::Deserialize(list.Get("subarrayConfig").GetKeyValueList());
  throw std::invalid_argument("Unknown subarray configuration type: " + type);
}

}  // namespace

namespace BeamformingConfig {

// Walking the map gives entries in id order, so equal weights produce the same list whatever order
// they were inserted in.
ZqValueList SerializeElementWeights(const std::map<MicrophonePositionId, double>& weights) {
  ZqValueList list;
  for (const auto& [id, weight] : weights) {
    list.push_back(ZqValue(ZqKeyValueList{{"elementPositionId", ZqValue(id.ToString())}, {"weight", ZqValue(weight)}}));
  }
  return list;
}

std::map<MicrophonePositionId, double> DeserializeElementWeights(const ZqValueList& list) {
  std::map<MicrophonePositionId, double> weights;
  for (const auto& entry : list) {
    const ZqKeyValueList& pair = entry.GetKeyValueList();
    const double weight = pair.Get("weight").GetDouble();
    // If an id occurs twice, the later entry wins. A malformed id throws from the
    // MicrophonePositionId constructor and abandons the whole list.
    weights.insert_or_assign(MicrophonePositionId(pair.Get("elementPositionId").GetString()), weight);
  }
  return weights;
}

}  // namespace BeamformingConfig

// Each range sits two levels deep, as {"optimalFrequencyRange": {"frequencyRange": {...}}}, hence
// the Get here before RangeFromList does its own.
SubarrayConfiguration::SubarrayConfiguration(const ZqKeyValueList& list)
    : mParameters(ParametersFromList(list)),
      mOptimalFrequencyRange(RangeFromList(list.Get("optimalFrequencyRange").GetKeyValueList())),
      mUsableFrequencyRange(RangeFromList(list.Get("usableFrequencyRange").GetKeyValueList())) {}

ZqKeyValueList SubarrayConfiguration::AsList() const {
  // Indexed by the variant's index, so the order must follow the alternatives of Parameters. A new
  // alternative needs a name here, a branch in ParametersFromList and, if it carries data, a
  // branch below.
  static constexpr const char* kTypeNames[] = {"omni", "delayandsum", "filterandsum", "capon"};
  ZqKeyValueList list{{"subarrayType", ZqValue(kTypeNames[mParameters.index()])},
                      {"optimalFrequencyRange", ZqValue(RangeAsList(mOptimalFrequencyRange))},
                      {"usableFrequencyRange", ZqValue(RangeAsList(mUsableFrequencyRange))}};
  // An omni configuration matches none of these branches and is written with just its type and the
  // two ranges.
  if (const auto* weights = std::get_if<DelayAndSumConfig>(&mParameters)) {
    list.Add({"weightedElements", ZqValue(BeamformingConfig::SerializeElementWeights(*weights))});
  } else if (const auto* capon = std::get_if<CaponConfig>(&mParameters)) {
    list.Add({"weightedElements", ZqValue(BeamformingConfig::SerializeElementWeights(*capon))});
  } else if (const auto* parameters = std::get_if<FilterAndSumConfig>(&mParameters)) {
    list.Add({"subarrayConfig", ZqValue(parameters->Serialize())});
  }
  return list;
}

// The variants are equal when they hold the same alternative with equal contents; the range bounds
// are compared exactly, without tolerance.
bool SubarrayConfiguration::operator==(const SubarrayConfiguration& other) const {
  return mParameters == other.mParameters && mOptimalFrequencyRange == other.mOptimalFrequencyRange &&
         mUsableFrequencyRange == other.mUsableFrequencyRange;
}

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

// One element at weight 1 in a delay-and-sum map, so every other id gets 0. The optimal range
// {1.0, -1.0} has a lower bound of 1 and no upper one, while the usable range is wholly unset.
SubarrayConfiguration SubarrayConfiguration::CreateSoloElementSubarray(
    const BeamformingConfig::MicrophonePositionId& id) {
  DelayAndSumConfig weights;
  weights.emplace(id, 1.0);
  return SubarrayConfiguration({1.0, -1.0}, kUnset, std::move(weights));
}

// Omni and filter-and-sum settings hold no per-position weight map for this lookup, so they give 0
// for any id.
float SubarrayConfiguration::GetElementWeight(const BeamformingConfig::MicrophonePositionId& id) const {
  if (const auto* weights = std::get_if<DelayAndSumConfig>(&mParameters)) {
    return WeightIn(*weights, id);
  }
  if (const auto* weights = std::get_if<CaponConfig>(&mParameters)) {
    return WeightIn(*weights, id);
  }
  return 0.0f;
}

namespace {

// Must run before the group is asked for the array at this index. Index 2 in a group of two arrays
// throws, with "(2 >= 2)" in the message.
void RequireArrayOfGroup(size_t arrayIndex, const ArrayGroup& group) {
  const size_t arrays = group.GetNumberOfArrayGroupElements();
  if (arrayIndex >= arrays) {
    throw std::runtime_error(
        "float SubarrayConfiguration::GetElementWeight(size_t, const ArrayDescription::MicrophoneElement &, const "
        "ArrayGroup &, const std::vector<ArrayDescription::MicrophoneElementVector> &) const: arrayGroupIndex out of "
        "bounds (" +
        std::to_string(arrayIndex) + " >= " + std::to_string(arrays) + ")");
  }
}

}  // namespace

// The index is checked before the enabled flag, so a bad index throws even for a disabled element.
// The weight follows from the element's position, not from its name or index.
float SubarrayConfiguration::GetElementWeight(
    size_t arrayIndex, const ArrayDescription::MicrophoneElement& element, const ArrayGroup& group,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors) const {
  RequireArrayOfGroup(arrayIndex, group);
  if (!element.enabled) {
    return 0.0f;
  }
  const ZqPoint3<float> massCenter = group.GetArrayGroupMassCenter(elementVectors);
  return GetElementWeight(BeamformingConfig::MicrophonePositionId(
      element, BeamformingConfig::MassCentredTransform(group, arrayIndex, massCenter)));
}

// Gives the same weights as the single-element overload but works out the mass centre and
// transform once for the whole array. An empty element list returns before the index check, so it
// doesn't throw.
std::vector<float> SubarrayConfiguration::GetElementWeights(
    size_t arrayIndex, const ArrayDescription::MicrophoneElementVector& elements, const ArrayGroup& group,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors) const {
  std::vector<float> weights;
  if (elements.empty()) return weights;
  RequireArrayOfGroup(arrayIndex, group);
  const ZqPoint3<float> massCenter = group.GetArrayGroupMassCenter(elementVectors);
  const ZqAffineTransform<float> transform = BeamformingConfig::MassCentredTransform(group, arrayIndex, massCenter);
  weights.reserve(elements.size());
  for (const auto& element : elements) {
    // A disabled element keeps its slot with weight 0, so weights[i] belongs to elements[i].
    weights.push_back(element.enabled ? GetElementWeight(BeamformingConfig::MicrophonePositionId(element, transform))
                                      : 0.0f);
  }
  return weights;
}
