/*
 * Holds the settings of an adaptive noise canceller as a scene state and converts them to and from
 * a key-value list. AsList writes through Serialize, and CreateState reads back through
 * Deserialize, which checks each number before narrowing it to its member type. The range checks
 * belong to this reading path alone; the constructor stores what it is given. Equality compares
 * all seven settings, while the display text depends on the filter type only.
 */
#include <core/listening/state/AdaptiveNoiseCancellingNodeState.h>

#include "NotInterpolatable.h"

#include <core/dsp/adaptive/ZqAdaptiveFilter.h>

#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <limits>
#include <stdexcept>

// Registers the kind as the library loads.
template class ZqSceneStateBase<AdaptiveNoiseCancellingNodeState>;

// Serialize and Deserialize share these names. Changing one makes lists written earlier unreadable
// under the new name.
const char* const AdaptiveNoiseCancellingNodeStateSerialization::kFilterType = "filterType";
const char* const AdaptiveNoiseCancellingNodeStateSerialization::kUpdateAlgorithm = "updateAlgorithm";
const char* const AdaptiveNoiseCancellingNodeStateSerialization::kFilterOrder = "order";
const char* const AdaptiveNoiseCancellingNodeStateSerialization::kStepSize = "stepSize";
const char* const AdaptiveNoiseCancellingNodeStateSerialization::kProjectionVectors = "vectors";
const char* const AdaptiveNoiseCancellingNodeStateSerialization::kProjectionDelay = "delay";
const char* const AdaptiveNoiseCancellingNodeStateSerialization::kRegularizationParameter = "regularizationParameter";

namespace {

using Serialization = AdaptiveNoiseCancellingNodeStateSerialization;

[[noreturn]] void ThrowInvalid(const char* key, const ZqValue& value) {
  throw std::invalid_argument(
      "static AdaptiveNoiseCancellingNodeState "
      "AdaptiveNoiseCancellingNodeStateSerialization::Deserialize(ZqKeyValueList) Invalid " +
      std::string(key) + ": " + value.ConvertToString());
}

// The integer under key, refused outside [lowest, highest].
long long ReadInteger(const ZqKeyValueList& list, const char* key, long long lowest, long long highest) {
  // The range test works on the 64-bit value, before the caller's cast. For example, 4294967297
  // would become 1 as a uint32_t, but here it exceeds the limit and throws.
  const ZqValue& value = list.Get(key);
  const long long number = value.ConvertToInt();
  if (number < lowest || number > highest) {
    ThrowInvalid(key, value);
  }
  return number;
}

// The number under key as a float, refused unless lowest <= number <= highest (NaN included).
float ReadFloat(const ZqKeyValueList& list, const char* key, double lowest, double highest) {
  const ZqValue& value = list.Get(key);
  const double number = value.ConvertToDouble();
  // Written as a negated "in range" test because comparisons with NaN are false: NaN fails the
  // inner condition and is refused, while "number < lowest || number > highest" would let it
  // through.
  if (!(number >= lowest && number <= highest)) {
    ThrowInvalid(key, value);
  }
  return static_cast<float>(number);
}

}  // namespace

// Stores the values unchecked. A caller that wants the list from AsList to be readable again has
// to keep to the ranges in Deserialize.
AdaptiveNoiseCancellingNodeState::AdaptiveNoiseCancellingNodeState(int32_t filterType, int32_t updateAlgorithm,
                                                                   uint32_t filterOrder, float stepSize,
                                                                   uint32_t projectionVectors, uint32_t projectionDelay,
                                                                   float regularizationParameter)
    : mFilterType(filterType),
      mUpdateAlgorithm(updateAlgorithm),
      mFilterOrder(filterOrder),
      mStepSize(stepSize),
      mProjectionVectors(projectionVectors),
      mProjectionDelay(projectionDelay),
      mRegularizationParameter(regularizationParameter) {}

// A value out of range leaves here as std::invalid_argument naming the key, and no state is
// created.
std::shared_ptr<ZqSceneState> AdaptiveNoiseCancellingNodeState::CreateState(const ZqKeyValueList& list) {
  return std::make_shared<AdaptiveNoiseCancellingNodeState>(Serialization::Deserialize(list));
}

std::string AdaptiveNoiseCancellingNodeState::GetStateType() const { return kTypeName; }

std::string AdaptiveNoiseCancellingNodeState::ToString() const {
  // The filter type may be any int32_t, as Deserialize does not limit it to these cases; type 3,
  // for instance, gives an empty text.
  switch (mFilterType) {
    case 0:
      return "Normal processing";
    case 1:
      return "Phase Invert processing";
    case 2:
      return "Adaptive noise cancelling processing";
    default:
      return "";
  }
}

bool AdaptiveNoiseCancellingNodeState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  // The type name is only a string, so the cast still has to confirm the class before its members
  // are read.
  const auto* state = dynamic_cast<const AdaptiveNoiseCancellingNodeState*>(other.get());
  if (state == nullptr) {
    return false;
  }
  // Two floats are the same when neither is less than the other. There is no tolerance: 0.5 and
  // 0.50001 differ, while 0.0 and -0.0 match.
  const auto same = [](float a, float b) { return !(a < b) && !(b < a); };
  return state->mFilterType == mFilterType && state->mUpdateAlgorithm == mUpdateAlgorithm &&
         state->mFilterOrder == mFilterOrder && same(state->mStepSize, mStepSize) &&
         state->mProjectionVectors == mProjectionVectors && state->mProjectionDelay == mProjectionDelay &&
         same(state->mRegularizationParameter, mRegularizationParameter);
}

ZqKeyValueList AdaptiveNoiseCancellingNodeState::AsList() const { return Serialization::Serialize(*this); }

ZqKeyValueList AdaptiveNoiseCancellingNodeStateSerialization::Serialize(const AdaptiveNoiseCancellingNodeState& state) {
  // Integers are widened to long long, which holds every int32_t and uint32_t value, so none
  // changes sign or is cut off on the way out.
  return ZqKeyValueList{{kFilterType, ZqValue(static_cast<long long>(state.GetFilterType()))},
                        {kUpdateAlgorithm, ZqValue(static_cast<long long>(state.GetUpdateAlgorithm()))},
                        {kFilterOrder, ZqValue(static_cast<long long>(state.GetFilterOrder()))},
                        {kStepSize, ZqValue(state.GetStepSize())},
                        {kProjectionVectors, ZqValue(static_cast<long long>(state.GetProjectionVectors()))},
                        {kProjectionDelay, ZqValue(static_cast<long long>(state.GetProjectionDelay()))},
                        {kRegularizationParameter, ZqValue(state.GetRegularizationParameter())}};
}

AdaptiveNoiseCancellingNodeState AdaptiveNoiseCancellingNodeStateSerialization::Deserialize(ZqKeyValueList list) {
  // These two fields accept the whole int32_t range; the bounds only make sure that the casts
  // below keep the value.
  constexpr long long kInt32Lowest = std::numeric_limits<int32_t>::min();
  constexpr long long kInt32Highest = std::numeric_limits<int32_t>::max();
  const auto filterType = static_cast<int32_t>(ReadInteger(list, kFilterType, kInt32Lowest, kInt32Highest));
  const auto updateAlgorithm = static_cast<int32_t>(ReadInteger(list, kUpdateAlgorithm, kInt32Lowest, kInt32Highest));
  // A stored scene asks no more of the filter than it can take.
  using Limits = ZqDsp::AdaptiveFilter::Parameters;
  // Order, vector count and delay start at 1, so a stored 0 is refused. The step size may be
  // anything from 0 to 1, both ends included.
  const auto filterOrder = static_cast<uint32_t>(ReadInteger(list, kFilterOrder, 1, Limits::kMaxFilterOrder));
  const float stepSize = ReadFloat(list, kStepSize, 0.0, 1.0);
  const auto vectors = static_cast<uint32_t>(ReadInteger(list, kProjectionVectors, 1, Limits::kMaxProjectionVectors));
  const auto delay = static_cast<uint32_t>(ReadInteger(list, kProjectionDelay, 1, Limits::kMaxProjectionDelay));
  // The upper bound is the largest float, about 3.4e38, so the narrowing in ReadFloat cannot
  // overflow: 1e39 or infinity is refused first.
  const float regularization =
      ReadFloat(list, kRegularizationParameter, 0.0, static_cast<double>(std::numeric_limits<float>::max()));
  return AdaptiveNoiseCancellingNodeState(filterType, updateAlgorithm, filterOrder, stepSize, vectors, delay,
                                          regularization);
}
