#include <core/signalpath/ZqTemperatureState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <cstdio>
#include <stdexcept>

const std::string ZqTemperatureState::kTypeName = "ZqTemperatureState";

namespace {

const char* const kTemperatureKey = "temperature";

// Defined after kTypeName in this translation unit, so the name is constructed when it runs.
const bool kRegistered = ZqTemperatureState::RegisterType(ZqTemperatureState::kTypeName);

}  // namespace

std::shared_ptr<ZqSceneState> ZqTemperatureState::CreateState(const ZqKeyValueList& list) {
  return std::make_shared<ZqTemperatureState>(list.Get(kTemperatureKey).ConvertToDouble());
}

const std::string& ZqTemperatureState::GetTypeName() const { return kTypeName; }

std::string ZqTemperatureState::ToShortString() const {
  char value[64];
  std::snprintf(value, sizeof value, "%f", mTemperature);
  return std::string("Temperature: ") + value;
}

bool ZqTemperatureState::IsEqual(const ZqSceneState& other) const {
  const auto* state = dynamic_cast<const ZqTemperatureState*>(&other);
  return other.GetTypeName() == kTypeName && state != nullptr && state->mTemperature == mTemperature;
}

std::shared_ptr<const ZqSceneState> ZqTemperatureState::Interpolate(std::shared_ptr<const ZqSceneState>, double) const {
  throw std::runtime_error(kTypeName + " instance cannot be interpolated.");
}

ZqKeyValueList ZqTemperatureState::AsList() const { return ZqKeyValueList{{kTemperatureKey, ZqValue(mTemperature)}}; }
