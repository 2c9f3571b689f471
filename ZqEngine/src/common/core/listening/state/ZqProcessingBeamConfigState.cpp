/*
 * Keeps a beam's type together with the name and main usage of its beamformer configuration, and
 * converts them to and from a key-value list. Reading turns the stored texts into enum values and
 * supplies defaults for the configuration name and usage; writing turns them back into text. A
 * beam type that ZqBeamTypes does not list is refused in both directions.
 */
#include <core/listening/state/ZqProcessingBeamConfigState.h>

#include "NotInterpolatable.h"

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

// Registers the kind as the library loads.
template class ZqSceneStateBase<ZqProcessingBeamConfigState>;

namespace {

const char* const kTypeKey = "type";
const char* const kConfigNameKey = "beamformerConfigName";
const char* const kMainUsageKey = "beamformerConfigMainUsage";
const char* const kDefaultConfigName = "highQualityListening";
const char* const kDefaultMainUsage = "audio";

// The type has no default, unlike the other two settings. Text that matches no table row, such as
// "das" in lower case, throws.
ZqBeamTypes::BeamformerType ReadType(const ZqKeyValueList& list) {
  const std::string& text = list.Get(kTypeKey).GetString();
  const auto type = ZqBeamTypes::GetBeamformerTypeFromString(text);
  if (!type) {
    throw std::invalid_argument(
        "ZqProcessingBeamConfigState::ZqProcessingBeamConfigState(const ZqKeyValueList &) Invalid beam type " + text);
  }
  return *type;
}

}  // namespace

ZqProcessingBeamConfigState::ZqProcessingBeamConfigState(ZqBeamTypes::BeamformerType type, std::string configName,
                                                         BeamformingConfiguration::ConfigMainUsage mainUsage)
    : mType(type), mConfigName(std::move(configName)), mMainUsage(mainUsage) {}

// A list holding only type "ANC" gives ANC with "highQualityListening" and the usage parsed from
// "audio". DAS is a placeholder until the body has read the real type, which happens after the
// name and usage.
ZqProcessingBeamConfigState::ZqProcessingBeamConfigState(const ZqKeyValueList& list)
    : mType(ZqBeamTypes::DAS),
      mConfigName(list.GetDefault(kConfigNameKey, ZqValue(kDefaultConfigName)).GetString()),
      mMainUsage(BeamformingConfiguration::GetConfigMainUsageFromString(
          list.GetDefault(kMainUsageKey, ZqValue(kDefaultMainUsage)).GetString())) {
  mType = ReadType(list);
}

std::shared_ptr<ZqSceneState> ZqProcessingBeamConfigState::CreateState(const ZqKeyValueList& list) {
  return std::make_shared<ZqProcessingBeamConfigState>(list);
}

std::string ZqProcessingBeamConfigState::GetStateType() const { return kTypeName; }

// The configuration name is left out, so two states can print alike and still be unequal.
std::string ZqProcessingBeamConfigState::ToString() const {
  return "Spatial processing type: " + ZqBeamTypes::GetBeamformerTypeDescription(mType) +
         ", Configuration: " + BeamformingConfiguration::GetConfigMainUsageString(mMainUsage);
}

bool ZqProcessingBeamConfigState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  const auto* state = dynamic_cast<const ZqProcessingBeamConfigState*>(other.get());
  return state != nullptr && state->mType == mType && state->mConfigName == mConfigName &&
         state->mMainUsage == mMainUsage;
}

ZqKeyValueList ZqProcessingBeamConfigState::AsList() const {
  const auto text = ZqBeamTypes::GetBeamformerTypeString(mType);
  // Throws instead of writing a type that ReadType could not read back. The message carries the
  // number, as there is no text for it.
  if (!text) {
    throw std::invalid_argument(
        "virtual ZqKeyValueList ZqProcessingBeamConfigState::AsList() const Invalid beam type " +
        std::to_string(static_cast<int32_t>(mType)));
  }
  return ZqKeyValueList{{kTypeKey, ZqValue(*text)},
                        {kConfigNameKey, ZqValue(mConfigName)},
                        {kMainUsageKey, ZqValue(BeamformingConfiguration::GetConfigMainUsageString(mMainUsage))}};
}
