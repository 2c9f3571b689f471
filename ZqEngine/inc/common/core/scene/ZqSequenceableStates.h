#pragma once

#include <core/scene/ZqSceneStateTransitions.h>

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <list>
#include <map>
#include <memory>
#include <string>

class ZqKeyValueList;
class ZqSceneState;

// The schedules of every state kind of one owner (a scene, a scene source, an audio track), by
// type name in byte order. Replay asks GetIfUpdated(type, now, previous now) per rendered
// instant and applies what it returns; after a jump it asks Get (or passes DistantPast()). Not
// locked: one thread at a time.
//
// Key-value form: "stateTransitions", a key-value list with one entry per kind (key the type
// name, value the schedule's list).
class ZqSequenceableStates {
 public:
  virtual ~ZqSequenceableStates();

  bool Has(const std::string& type) const;
  bool HasAnyStates() const;
  std::list<std::string> GetAllStateKeys() const;

  // The state of the kind at t. Throws std::invalid_argument "No state with type <type>" for a
  // kind the owner does not have.
  std::shared_ptr<const ZqSceneState> Get(const std::string& type, const ZqTimestamp& t) const;
  // The state at t when it may differ from the one at lastUpdate; empty also for a kind the
  // owner does not have.
  std::shared_ptr<const ZqSceneState> GetIfUpdated(const std::string& type, const ZqTimestamp& t,
                                                   const ZqTimestamp& lastUpdate) const;

  // Adds the state's kind with the state as its initial state. Throws std::invalid_argument
  // "void ZqSequenceableStates::AddState(std::shared_ptr<ZqSceneState>) state of type <type>
  // already present." for a kind the owner has.
  void AddState(std::shared_ptr<ZqSceneState> state);
  // Adds a change of the state's kind (a new kind, which takes no time, gets the state as its
  // initial state too). Throws std::invalid_argument for a change that takes time of a kind that
  // does not interpolate or that the owner does not have yet, and the schedule's errors.
  void AddStateTransition(std::shared_ptr<ZqSceneState> state, ZqTimestamp end, ZqTimeInterval duration);

  // Adds "stateTransitions" to the list.
  void StoreToList(ZqKeyValueList& list) const;
  // Reads the schedules under "stateTransitions"; each replaces the owner's schedule of its
  // key. Throws std::runtime_error "ZqSequenceableStates: the schedule under <key> is one of
  // <type>" for an entry whose key differs from its kind, and the schedules' errors.
  void LoadFromList(const ZqKeyValueList& list);

 private:
  std::map<std::string, ZqSceneStateTransitions> mStates;
};
