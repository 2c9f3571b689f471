/*
 * Turns the sound map's per-mode dynamic settings and two view flags into a key-value list and
 * back. CreateState reads under the same key constants that AsList writes, so both directions
 * change together. IsEqual compares two such states by content. The state is filled once by its
 * constructor, and the functions here that read it are const.
 */
#include <core/visualization/controller/ZqSoundVisualizationDynamicAndViewState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <utility>

// Registers the kind as the library loads.
template class ZqSceneStateBase<ZqSoundVisualizationDynamicAndViewState>;

namespace {

// These strings are the stored format: a list written under an old key no longer matches after a
// key is renamed.
const char* const kDynamicsKey = "soundDynamics";
const char* const kContoursKey = "drawContours";
const char* const kMeanKey = "meanAsReference";
const char* const kModeKey = "mode";
const char* const kAutomaticKey = "automaticFromTop";
const char* const kDynamicKey = "dynamic";
const char* const kThresholdKey = "lowerdynamicThresholdIndB";
const char* const kStartKey = "manualStart";
const char* const kEndKey = "manualEnd";

}  // namespace

ZqSoundVisualizationDynamicAndViewState::ZqSoundVisualizationDynamicAndViewState(DynamicSettings dynamics,
                                                                                 bool drawContours,
                                                                                 bool meanAsReference)
    : mDynamics(std::move(dynamics)), mDrawContours(drawContours), mMeanAsReference(meanAsReference) {}

std::shared_ptr<ZqSceneState> ZqSoundVisualizationDynamicAndViewState::CreateState(const ZqKeyValueList& list) {
  DynamicSettings dynamics;
  for (const ZqValue& value : list.Get(kDynamicsKey).GetValueList()) {
    const ZqKeyValueList& entry = value.GetKeyValueList();
    ZqSoundVisualization::SoundDynamicControl control;
    // The number is cast without a range check, so a value that matches no enumerator is kept as
    // it is.
    control.mode = static_cast<ZqSoundVisualization::VisualizationMode>(entry.Get(kModeKey).ConvertToInt());
    control.automaticFromTop = entry.Get(kAutomaticKey).ConvertToBoolean();
    control.dynamic = entry.Get(kDynamicKey).ConvertToDouble();
    // The one key that may be absent: an entry without it gets 0.0, while the other keys are read
    // with no such check.
    control.lowerdynamicThresholdIndB = entry.HasKey(kThresholdKey) ? entry.Get(kThresholdKey).ConvertToDouble() : 0.0;
    control.manualStart = entry.Get(kStartKey).ConvertToDouble();
    control.manualEnd = entry.Get(kEndKey).ConvertToDouble();
    // The map holds one control per mode, so of two entries with the same mode the later one wins.
    dynamics[control.mode] = control;
  }
  const bool contours = list.Get(kContoursKey).ConvertToBoolean();
  const bool mean = list.Get(kMeanKey).ConvertToBoolean();
  return std::make_shared<ZqSoundVisualizationDynamicAndViewState>(std::move(dynamics), contours, mean);
}

std::string ZqSoundVisualizationDynamicAndViewState::GetStateType() const { return kTypeName; }

bool ZqSoundVisualizationDynamicAndViewState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  // The cast gives null if another class reports the same type name, hence the null test below.
  const auto* state = dynamic_cast<const ZqSoundVisualizationDynamicAndViewState*>(other.get());
  return state != nullptr && state->mDynamics == mDynamics && state->mDrawContours == mDrawContours &&
         state->mMeanAsReference == mMeanAsReference;
}

ZqKeyValueList ZqSoundVisualizationDynamicAndViewState::AsList() const {
  ZqValueList dynamics;
  for (const auto& [mode, control] : mDynamics) {
    // The mode is written inside its entry because a value list has no keys; CreateState rebuilds
    // the map key from it.
    dynamics.push_back(ZqValue(ZqKeyValueList{{kModeKey, ZqValue(static_cast<long long>(mode))},
                                              {kAutomaticKey, ZqValue(control.automaticFromTop)},
                                              {kDynamicKey, ZqValue(control.dynamic)},
                                              {kThresholdKey, ZqValue(control.lowerdynamicThresholdIndB)},
                                              {kStartKey, ZqValue(control.manualStart)},
                                              {kEndKey, ZqValue(control.manualEnd)}}));
  }
  return ZqKeyValueList{{kDynamicsKey, ZqValue(std::move(dynamics))},
                        {kContoursKey, ZqValue(mDrawContours)},
                        {kMeanKey, ZqValue(mMeanAsReference)}};
}
