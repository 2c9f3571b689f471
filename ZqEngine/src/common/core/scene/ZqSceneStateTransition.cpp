/*
 * Describes one change to a target scene state by its end time and duration, and converts it to
 * and from a key-value list. The list form stores start and end times, and the duration is worked
 * out again on reading.
 */
#include <core/scene/ZqSceneStateTransition.h>

#include <core/scene/ZqSceneState.h>
#include <core/scene/ZqSceneStateRegistry.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

ZqSceneStateTransition::ZqSceneStateTransition(std::shared_ptr<const ZqSceneState> target, ZqTimestamp end,
                                               ZqTimeInterval duration)
    : mTarget(std::move(target)), mEnd(end), mDuration(duration) {}

ZqSceneStateTransition::ZqSceneStateTransition(const ZqKeyValueList& list) {
  const std::string type = list.Get("targetStateType").GetString();
  // The type is read first because the registry picks the create function by it and throws for an
  // unknown one.
  mTarget = ZqSceneStateRegistry::GetInstance().CreateSceneState(type, list.Get("targetState").GetKeyValueList());
  mEnd = list.Get("endTime").GetTimeStamp();
  // An end before the start gives a negative duration, which is not rejected here.
  mDuration = mEnd - list.Get("startTime").GetTimeStamp();
}

std::string ZqSceneStateTransition::StateType() const { return mTarget->GetStateType(); }

// Targets are compared by pointer, so two transitions read from the same list differ.
bool ZqSceneStateTransition::operator==(const ZqSceneStateTransition& other) const {
  return mEnd == other.mEnd && mDuration == other.mDuration && mTarget == other.mTarget;
}

ZqSceneStateTransition& ZqSceneStateTransition::operator+=(const ZqSceneStateTransition&) {
  throw std::runtime_error("ZqSceneStateTransition cannot overlap for same ZqSceneState");
}

ZqKeyValueList ZqSceneStateTransition::AsList() const {
  ZqKeyValueList list;
  list.Add({"startTime", ZqValue(Start())});
  list.Add({"endTime", ZqValue(mEnd)});
  list.Add({"targetStateType", ZqValue(mTarget->GetStateType())});
  list.Add({"targetState", ZqValue(mTarget->AsList())});
  return list;
}
