#include <core/listening/state/ZqProcessingBeamEqualizerState.h>

#include "NotInterpolatable.h"

#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>

const std::string ZqProcessingBeamEqualizerState::kTypeName = "ZqProcessingBeamEqualizerState";

namespace {

// Defined after kTypeName in this translation unit, so the name is constructed when it runs.
const bool kRegistered = ZqProcessingBeamEqualizerState::RegisterType(ZqProcessingBeamEqualizerState::kTypeName);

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
  return std::make_shared<ZqProcessingBeamEqualizerState>(ParametricEqualizerConfig::Create(list));
}

const std::string& ZqProcessingBeamEqualizerState::GetTypeName() const { return kTypeName; }

std::string ZqProcessingBeamEqualizerState::ToShortString() const { return mConfig->GetDescription(); }

bool ZqProcessingBeamEqualizerState::IsEqual(const ZqSceneState& other) const {
  if (other.GetTypeName() != kTypeName) {
    return false;
  }
  const auto* state = dynamic_cast<const ZqProcessingBeamEqualizerState*>(&other);
  return state != nullptr && mConfig->GetHashValue()->IsEqualTo(state->mConfig->GetHashValue());
}

std::shared_ptr<const ZqSceneState> ZqProcessingBeamEqualizerState::Interpolate(std::shared_ptr<const ZqSceneState>,
                                                                                double) const {
  ThrowNotInterpolatable(kTypeName);
}

ZqKeyValueList ZqProcessingBeamEqualizerState::AsList() const { return mConfig->AsList(); }
