#include <core/signalpath/ZqSpatialProcessingGraphState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

// Registers the kind as the library loads.
template class ZqSceneStateBase<ZqSpatialProcessingGraphState>;

namespace {

const char* const kSpeedupKey = "speedupFactor";

}  // namespace

std::shared_ptr<ZqSceneState> ZqSpatialProcessingGraphState::CreateState(const ZqKeyValueList& list) {
  const double factor = list.HasKey(kSpeedupKey) ? list.Get(kSpeedupKey).ConvertToDouble() : 1.0;
  // The audio clock runs at the factor: a stored one that is no positive rate would stop it.
  if (!(factor > 0.0) || !std::isfinite(factor)) {
    throw std::invalid_argument("ZqSpatialProcessingGraphState: the speedupFactor " +
                                list.Get(kSpeedupKey).ConvertToString() + " is not a positive number");
  }
  return std::make_shared<ZqSpatialProcessingGraphState>(factor);
}

std::string ZqSpatialProcessingGraphState::GetStateType() const { return kTypeName; }

std::string ZqSpatialProcessingGraphState::ToString() const {
  std::ostringstream text;
  text << "Speedup factor: " << mSpeedupFactor;
  return text.str();
}

bool ZqSpatialProcessingGraphState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  const auto* state = dynamic_cast<const ZqSpatialProcessingGraphState*>(other.get());
  return other->GetStateType() == kTypeName && state != nullptr && state->mSpeedupFactor == mSpeedupFactor;
}

ZqKeyValueList ZqSpatialProcessingGraphState::AsList() const {
  return ZqKeyValueList{{kSpeedupKey, ZqValue(mSpeedupFactor)}};
}
