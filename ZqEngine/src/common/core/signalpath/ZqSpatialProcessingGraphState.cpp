#include <core/signalpath/ZqSpatialProcessingGraphState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <sstream>
#include <stdexcept>

const std::string ZqSpatialProcessingGraphState::kTypeName = "ZqSpatialProcessingGraphState";

namespace {

const char* const kSpeedupKey = "speedupFactor";

// Defined after kTypeName in this translation unit, so the name is constructed when it runs.
const bool kRegistered = ZqSpatialProcessingGraphState::RegisterType(ZqSpatialProcessingGraphState::kTypeName);

}  // namespace

std::shared_ptr<ZqSceneState> ZqSpatialProcessingGraphState::CreateState(const ZqKeyValueList& list) {
  const double factor = list.HasKey(kSpeedupKey) ? list.Get(kSpeedupKey).ConvertToDouble() : 1.0;
  return std::make_shared<ZqSpatialProcessingGraphState>(factor);
}

const std::string& ZqSpatialProcessingGraphState::GetTypeName() const { return kTypeName; }

std::string ZqSpatialProcessingGraphState::ToShortString() const {
  std::ostringstream text;
  text << "Speedup factor: " << mSpeedupFactor;
  return text.str();
}

bool ZqSpatialProcessingGraphState::IsEqual(const ZqSceneState& other) const {
  const auto* state = dynamic_cast<const ZqSpatialProcessingGraphState*>(&other);
  return other.GetTypeName() == kTypeName && state != nullptr && state->mSpeedupFactor == mSpeedupFactor;
}

std::shared_ptr<const ZqSceneState> ZqSpatialProcessingGraphState::Interpolate(std::shared_ptr<const ZqSceneState>,
                                                                               double) const {
  throw std::runtime_error(kTypeName + " instance cannot be interpolated.");
}

ZqKeyValueList ZqSpatialProcessingGraphState::AsList() const {
  return ZqKeyValueList{{kSpeedupKey, ZqValue(mSpeedupFactor)}};
}
