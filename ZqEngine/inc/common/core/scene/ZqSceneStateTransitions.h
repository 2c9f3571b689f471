#pragma once

#include <core/scene/ZqSceneStateTransition.h>

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <string>

class ZqKeyValueList;
class ZqSceneState;

// The schedule of one scene state kind: its initial state and its transitions in time order,
// each filed under the closed interval [start, end] (a change that takes no time under [t, t]).
// No two intervals share an instant. Not locked: one thread at a time.
//
// Key-value form, in this order: "stateType" (the initial state's type name), "initialState"
// (its AsList()), "transitions" (the transitions' lists in time order).
class ZqSceneStateTransitions {
 public:
  // No initial state and no transitions: only an empty map slot.
  ZqSceneStateTransitions();
  explicit ZqSceneStateTransitions(std::shared_ptr<const ZqSceneState> initialState);
  // Reads the key-value form: the states through the state registry; a transition that ends
  // before it starts is dropped. Throws std::runtime_error "ZqSceneStateTransitions: a schedule
  // of <type> holds a state of <other type>" when "targetStateType" or a state made differs
  // from "stateType", the overlap error of AddSceneStateTransition, and the key-value list's and
  // the registry's errors.
  explicit ZqSceneStateTransitions(const ZqKeyValueList& list);
  ZqSceneStateTransitions(const ZqSceneStateTransitions& other);
  ZqSceneStateTransitions& operator=(const ZqSceneStateTransitions& other);
  ~ZqSceneStateTransitions();

  // The initial state's type name.
  std::string GetStateType() const;
  const std::shared_ptr<const ZqSceneState>& GetInitialState() const { return mInitialState; }
  // The number of stored transitions.
  size_t Size() const;

  // Files the change to `state` that ends at `end` and takes `duration`. A change that takes
  // no time at the end of the latest transition, itself one that takes no time, replaces that
  // transition; a negative duration stores nothing. Throws std::runtime_error
  // "ZqSceneStateTransition cannot overlap for same ZqSceneState" (schedule unchanged) when the
  // interval shares an instant with a stored one.
  void AddSceneStateTransition(std::shared_ptr<ZqSceneState> state, ZqTimestamp end, ZqTimeInterval duration);

  // GetStateUpdateForTime(t, ZqTimestamp::DistantPast()).
  std::shared_ptr<const ZqSceneState> GetStateForTime(const ZqTimestamp& t) const;
  // The state at t when it may differ from the one reported at lastUpdate, else empty: inside
  // a transition always (interpolated: the state just before the transition's start towards
  // its target); between transitions the latest reached state once, when its transition ended
  // after lastUpdate (the initial state when lastUpdate is DistantPast()). Throws
  // std::runtime_error "ZqSceneStateTransitions: ZqSceneState of type <type> does not support
  // interpolation but has non-zero duration. " for such a transition met inside.
  std::shared_ptr<const ZqSceneState> GetStateUpdateForTime(const ZqTimestamp& t, const ZqTimestamp& lastUpdate) const;

  ZqKeyValueList AsList() const;

 private:
  struct Store;
  void File(const ZqSceneStateTransition& transition);

  std::shared_ptr<const ZqSceneState> mInitialState;
  std::unique_ptr<Store> mStore;
};
