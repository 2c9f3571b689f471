/*
 * Wraps a parametric equalizer configuration as a scene state. The constructor takes its own
 * clone, and text, list form and comparison are all delegated to that clone.
 */
#include <core/listening/state/ZqProcessingBeamEqualizerState.h>

#include "NotInterpolatable.h"

#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>

// Registers the kind as the library loads.
template class ZqSceneStateBase<ZqProcessingBeamEqualizerState>;

namespace {

// Refusing null here lets the other methods use mConfig without a check. Cloning matters because a
// pointer to const does not stop another owner from changing the object.
std::shared_ptr<const ParametricEqualizerConfig> CloneOf(
    const std::shared_ptr<const ParametricEqualizerConfig>& config) {
  if (!config) {
    throw std::invalid_argument(
        "ZqProcessingBeamEqualizerState::ZqProcessingBeamEqualizerState(std::shared_ptr<const "
        "ParametricEqualizerConfig>) No equalizer configuration");
  }
  return config->Clone();
}

}  // namespace

ZqProcessingBeamEqualizerState::ZqProcessingBeamEqualizerState(std::shared_ptr<const ParametricEqualizerConfig> config)
    : mConfig(CloneOf(config)) {}

std::shared_ptr<ZqSceneState> ZqProcessingBeamEqualizerState::CreateState(const ZqKeyValueList& list) {
  // The constructor clones the created configuration once more, and would refuse a null one.
  return std::make_shared<ZqProcessingBeamEqualizerState>(ParametricEqualizerConfig::Create(list));
}

std::string ZqProcessingBeamEqualizerState::GetStateType() const { return kTypeName; }

std::string ZqProcessingBeamEqualizerState::ToString() const { return mConfig->GetDescription(); }

bool ZqProcessingBeamEqualizerState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  const auto* state = dynamic_cast<const ZqProcessingBeamEqualizerState*>(other.get());
  // Compares hash values, not pointers, since each state owns a separate clone and the addresses
  // would differ even for identical settings.
  return state != nullptr && mConfig->GetHashValue()->IsEqualTo(state->mConfig->GetHashValue());
}

ZqKeyValueList ZqProcessingBeamEqualizerState::AsList() const { return mConfig->AsList(); }
