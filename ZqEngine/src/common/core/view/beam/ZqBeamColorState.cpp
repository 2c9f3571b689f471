#include <core/view/beam/ZqBeamColorState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

const std::string ZqBeamColorState::kTypeName = "ZqBeamColorState";

namespace {

// Defined after kTypeName in this translation unit, so the name is constructed when it runs.
const bool kRegistered = ZqBeamColorState::RegisterType(ZqBeamColorState::kTypeName);

ZqBeamColorState::ColorAllocation ReadAllocation(const ZqKeyValueList& list) {
  ZqBeamColorState::ColorAllocation allocation;
  for (const ZqKeyValuePair& entry : list.Get("colorAllocation").GetKeyValueList()) {
    const ZqKeyValueList& color = entry.Value().GetKeyValueList();
    allocation[entry.Key()] =
        ZqColor(static_cast<float>(color.Get("red").GetDouble()), static_cast<float>(color.Get("green").GetDouble()),
                static_cast<float>(color.Get("blue").GetDouble()), static_cast<float>(color.Get("alpha").GetDouble()));
  }
  return allocation;
}

}  // namespace

ZqBeamColorState::ZqBeamColorState(ColorAllocation allocation) : mAllocation(std::move(allocation)) {}

ZqBeamColorState::ZqBeamColorState(const ZqKeyValueList& list) : mAllocation(ReadAllocation(list)) {}

std::shared_ptr<ZqSceneState> ZqBeamColorState::CreateState(const ZqKeyValueList& list) {
  return std::make_shared<ZqBeamColorState>(list);
}

const std::string& ZqBeamColorState::GetTypeName() const { return kTypeName; }

std::string ZqBeamColorState::ToShortString() const { return std::to_string(mAllocation.size()) + " beam colours"; }

bool ZqBeamColorState::IsEqual(const ZqSceneState& other) const {
  if (other.GetTypeName() != kTypeName) {
    return false;
  }
  const auto* state = dynamic_cast<const ZqBeamColorState*>(&other);
  return state != nullptr && state->mAllocation == mAllocation;
}

std::shared_ptr<const ZqSceneState> ZqBeamColorState::Interpolate(std::shared_ptr<const ZqSceneState>, double) const {
  throw std::runtime_error(kTypeName + " instance cannot be interpolated.");
}

ZqKeyValueList ZqBeamColorState::AsList() const {
  ZqKeyValueList allocation;
  for (const auto& [key, color] : mAllocation) {
    ZqKeyValueList components;
    components.Add(ZqKeyValuePair("red", ZqValue(color.Red())));
    components.Add(ZqKeyValuePair("green", ZqValue(color.Green())));
    components.Add(ZqKeyValuePair("blue", ZqValue(color.Blue())));
    components.Add(ZqKeyValuePair("alpha", ZqValue(color.Alpha())));
    allocation.Add(ZqKeyValuePair(key, ZqValue(std::move(components))));
  }
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("colorAllocation", ZqValue(std::move(allocation))));
  return list;
}
