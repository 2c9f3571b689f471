#include <core/signalpath/ZqTemperatureState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <cstdio>
#include <stdexcept>

// Registers the kind as the library loads.
template class ZqSceneStateBase<ZqTemperatureState>;

namespace {

const char* const kTemperatureKey = "temperature";

}  // namespace

std::shared_ptr<ZqSceneState> ZqTemperatureState::CreateState(const ZqKeyValueList& list) {
  return std::make_shared<ZqTemperatureState>(list.Get(kTemperatureKey).ConvertToDouble());
}

std::string ZqTemperatureState::GetStateType() const { return kTypeName; }

std::string ZqTemperatureState::ToString() const {
  char value[64];
  std::snprintf(value, sizeof value, "%f", mTemperature);
  return std::string("Temperature: ") + value;
}

bool ZqTemperatureState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  const auto* state = dynamic_cast<const ZqTemperatureState*>(other.get());
  return other->GetStateType() == kTypeName && state != nullptr && state->mTemperature == mTemperature;
}

ZqKeyValueList ZqTemperatureState::AsList() const { return ZqKeyValueList{{kTemperatureKey, ZqValue(mTemperature)}}; }
