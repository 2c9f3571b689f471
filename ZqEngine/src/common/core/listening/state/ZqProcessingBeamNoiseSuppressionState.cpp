/*
 * Carries the noise suppression and high-pass settings of a beam as a scene state, and converts
 * them to and from a key-value list. Reading passes the suppression factor through CheckFactor,
 * which accepts 0 to 1; the constructor that takes plain values does not, so callers can run that
 * check themselves.
 */
#include <core/listening/state/ZqProcessingBeamNoiseSuppressionState.h>

#include "NotInterpolatable.h"

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <stdexcept>

// Registers the kind as the library loads.
template class ZqSceneStateBase<ZqProcessingBeamNoiseSuppressionState>;

namespace {

const char* const kEnabledKey = "enabled";
const char* const kFactorKey = "noiseSuppressionFactor";
const char* const kHighpassFrequencyKey = "highpassFrequency";
const char* const kHighpassEnabledKey = "highpassFilterEnabled";

// Checks the double before narrowing it. A factor of 1.00000001 would round to exactly 1.0 as a
// float and pass, but here it is still above 1 and is refused.
float CheckedFactor(const ZqKeyValueList& list) {
  const double factor = list.Get(kFactorKey).ConvertToDouble();
  ZqProcessingBeamNoiseSuppressionState::CheckFactor(factor);
  return static_cast<float>(factor);
}

}  // namespace

ZqProcessingBeamNoiseSuppressionState::ZqProcessingBeamNoiseSuppressionState(bool enabled, float factor,
                                                                             float highpassFrequencyHz,
                                                                             bool highpassEnabled)
    : mEnabled(enabled),
      mFactor(factor),
      mHighpassFrequencyHz(highpassFrequencyHz),
      mHighpassEnabled(highpassEnabled) {}

// All four keys are read without a default. The factor is checked in the initializer list, so a
// bad one throws before a state exists.
ZqProcessingBeamNoiseSuppressionState::ZqProcessingBeamNoiseSuppressionState(const ZqKeyValueList& list)
    : mEnabled(list.Get(kEnabledKey).ConvertToBoolean()),
      mFactor(CheckedFactor(list)),
      mHighpassFrequencyHz(static_cast<float>(list.Get(kHighpassFrequencyKey).ConvertToDouble())),
      mHighpassEnabled(list.Get(kHighpassEnabledKey).ConvertToBoolean()) {}

std::shared_ptr<ZqSceneState> ZqProcessingBeamNoiseSuppressionState::CreateState(const ZqKeyValueList& list) {
  return std::make_shared<ZqProcessingBeamNoiseSuppressionState>(list);
}

void ZqProcessingBeamNoiseSuppressionState::CheckFactor(double factor) {
  // NaN needs its own test: it is neither less than 0 nor greater than 1, so both bounds below
  // would accept it. The bounds themselves, 0.0 and 1.0, are valid.
  if (std::isnan(factor)) {
    throw std::invalid_argument("Value is not a number.");
  }
  if (factor < 0.0) {
    throw std::invalid_argument("Value is less than lower bound.");
  }
  if (factor > 1.0) {
    throw std::invalid_argument("Value is greater upper bound.");
  }
}

std::string ZqProcessingBeamNoiseSuppressionState::GetStateType() const { return kTypeName; }

// A fixed text without any values, so it cannot be used to tell two states apart.
std::string ZqProcessingBeamNoiseSuppressionState::ToString() const { return "Settings related to Noise Suppression."; }

bool ZqProcessingBeamNoiseSuppressionState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  const auto* state = dynamic_cast<const ZqProcessingBeamNoiseSuppressionState*>(other.get());
  return state != nullptr && state->mFactor == mFactor && state->mHighpassFrequencyHz == mHighpassFrequencyHz &&
         state->mHighpassEnabled == mHighpassEnabled;
}

ZqKeyValueList ZqProcessingBeamNoiseSuppressionState::AsList() const {
  // Writes every key that the list constructor requires; dropping one here would leave that
  // constructor without its value.
  return ZqKeyValueList{{kEnabledKey, ZqValue(mEnabled)},
                        {kFactorKey, ZqValue(mFactor)},
                        {kHighpassFrequencyKey, ZqValue(mHighpassFrequencyHz)},
                        {kHighpassEnabledKey, ZqValue(mHighpassEnabled)}};
}
