/*
 * Holds the colours allotted to beams, by beam key, as a scene state that can be compared with
 * others and stored as a key-value list. AsList writes the nested list, and ReadAllocation, behind
 * the list constructor and CreateState, reads it back. The two must agree on the names
 * colorAllocation, red, green, blue and alpha.
 */
#include <core/view/beam/ZqBeamColorState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

// Registers the kind as the library loads.
template class ZqSceneStateBase<ZqBeamColorState>;

namespace {

ZqBeamColorState::ColorAllocation ReadAllocation(const ZqKeyValueList& list) {
  ZqBeamColorState::ColorAllocation allocation;
  for (const ZqKeyValuePair& entry : list.Get("colorAllocation").GetKeyValueList()) {
    const ZqKeyValueList& color = entry.Value().GetKeyValueList();
    // Assigned by key, so if a key comes twice in the list the later colour stays. The stored
    // doubles are narrowed to float here.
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

std::string ZqBeamColorState::GetStateType() const { return kTypeName; }

std::string ZqBeamColorState::ToString() const { return std::to_string(mAllocation.size()) + " beam colours"; }

bool ZqBeamColorState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  // The cast still guards the access after the names matched, since an equal name alone does not
  // prove the class.
  const auto* state = dynamic_cast<const ZqBeamColorState*>(other.get());
  return state != nullptr && state->mAllocation == mAllocation;
}

// Builds one entry per beam, each holding a list of its four components. An empty map still writes
// an empty colorAllocation list, so the name is there when the state is read back.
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
