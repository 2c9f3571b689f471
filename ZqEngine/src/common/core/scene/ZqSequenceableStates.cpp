/*
 * Keeps one schedule of states per state type in a map and answers which state of a type holds at
 * a given time. AddState opens the schedule of a type, AddStateTransition extends it, and Get and
 * GetIfUpdated pass their question on to the schedule they find. StoreToList and LoadFromList
 * carry the whole map to and from the "stateTransitions" entry of a key-value list.
 */
#include <core/scene/ZqSequenceableStates.h>

#include <core/scene/ZqSceneState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

ZqSequenceableStates::~ZqSequenceableStates() = default;

bool ZqSequenceableStates::Has(const std::string& type) const { return mStates.count(type) != 0; }

bool ZqSequenceableStates::HasAnyStates() const { return !mStates.empty(); }

std::list<std::string> ZqSequenceableStates::GetAllStateKeys() const {
  std::list<std::string> keys;
  for (const auto& entry : mStates) {
    keys.push_back(entry.first);
  }
  return keys;
}

// Does the same lookup as GetIfUpdated, with DistantPast as the last update so that no change
// counts as already seen. An unknown type throws here, where GetIfUpdated returns null.
std::shared_ptr<const ZqSceneState> ZqSequenceableStates::Get(const std::string& type, const ZqTimestamp& t) const {
  const auto found = mStates.find(type);
  if (found == mStates.end()) {
    throw std::invalid_argument("No state with type " + type);
  }
  return found->second.GetStateUpdateForTime(t, ZqTimestamp::DistantPast());
}

std::shared_ptr<const ZqSceneState> ZqSequenceableStates::GetIfUpdated(const std::string& type, const ZqTimestamp& t,
                                                                       const ZqTimestamp& lastUpdate) const {
  const auto found = mStates.find(type);
  return found == mStates.end() ? nullptr : found->second.GetStateUpdateForTime(t, lastUpdate);
}

void ZqSequenceableStates::AddState(std::shared_ptr<ZqSceneState> state) {
  const std::string type = state->GetStateType();
  if (Has(type)) {
    throw std::invalid_argument("void ZqSequenceableStates::AddState(std::shared_ptr<ZqSceneState>) state of type " +
                                type + " already present.");
  }
  mStates.emplace(type, ZqSceneStateTransitions(std::move(state)));
}

void ZqSequenceableStates::AddStateTransition(std::shared_ptr<ZqSceneState> state, ZqTimestamp end,
                                              ZqTimeInterval duration) {
  static const std::string kSignature =
      "void ZqSequenceableStates::AddStateTransition(std::shared_ptr<ZqSceneState>, ZqTimestamp, ZqTimeInterval)";
  const std::string type = state->GetStateType();
  const bool takesTime = duration.GetNanoSeconds() != 0;
  if (Has(type)) {
    if (takesTime && !state->SupportsInterpolation()) {
      throw std::invalid_argument(
          kSignature + " transitionDuration must be 0 for states not supporting interpolation. StateType: " + type);
    }
  } else {
    // A new type has no earlier state to move away from, so its first transition must take no
    // time.
    if (takesTime) {
      throw std::invalid_argument(kSignature + " got unknown state type (" + type + ") whith transition time > 0");
    }
    // Passes a copy of the pointer, because state is still needed below: a new type gets it both
    // as its opening state and as the transition at end.
    AddState(state);
  }
  mStates.at(type).AddSceneStateTransition(std::move(state), end, duration);
}

void ZqSequenceableStates::StoreToList(ZqKeyValueList& list) const {
  ZqKeyValueList states;
  for (const auto& [type, schedule] : mStates) {
    states.Add({type, ZqValue(schedule.AsList())});
  }
  list.Add({"stateTransitions", ZqValue(std::move(states))});
}

// A loaded schedule replaces the one of the same type, and types absent from the list keep theirs.
// A key that disagrees with its schedule's type throws, with the entries before it already taken
// in.
void ZqSequenceableStates::LoadFromList(const ZqKeyValueList& list) {
  for (const ZqKeyValuePair& entry : list.Get("stateTransitions").GetKeyValueList()) {
    ZqSceneStateTransitions schedule(entry.Value().GetKeyValueList());
    if (schedule.GetStateType() != entry.Key()) {
      throw std::runtime_error("ZqSequenceableStates: the schedule under " + entry.Key() + " is one of " +
                               schedule.GetStateType());
    }
    mStates.insert_or_assign(entry.Key(), std::move(schedule));
  }
}
