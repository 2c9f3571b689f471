#pragma once

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <string>

class ZqKeyValueList;
class ZqSceneState;

// One change of a scene state kind: the target state, fully reached at the end time, after a
// change that begins `duration` before it (start = end - duration, never stored). A value type;
// a default transition has no target, ends at ZqTimestamp::DistantFuture() and takes no time.
//
// Key-value form, in this order: "startTime" (timestamp), "endTime" (timestamp),
// "targetStateType" (the target's type name), "targetState" (the target's AsList()).
class ZqSceneStateTransition {
 public:
  ZqSceneStateTransition() = default;
  ZqSceneStateTransition(std::shared_ptr<const ZqSceneState> target, ZqTimestamp end, ZqTimeInterval duration);
  // Reads the key-value form; the target is made by the state registry. A missing key, a value
  // of the wrong kind and the registry's errors pass through.
  explicit ZqSceneStateTransition(const ZqKeyValueList& list);

  ZqTimestamp Start() const { return mEnd - mDuration; }
  ZqTimestamp End() const { return mEnd; }
  ZqTimeInterval Duration() const { return mDuration; }
  // The target's type name.
  std::string StateType() const;
  const std::shared_ptr<const ZqSceneState>& GetTargetState() const { return mTarget; }

  // Equal ends, equal durations and the very same target object.
  bool operator==(const ZqSceneStateTransition& other) const;
  // Two transitions of one kind never share an instant: meeting one always throws
  // std::runtime_error "ZqSceneStateTransition cannot overlap for same ZqSceneState".
  ZqSceneStateTransition& operator+=(const ZqSceneStateTransition& other);

  ZqKeyValueList AsList() const;

 private:
  std::shared_ptr<const ZqSceneState> mTarget;
  ZqTimestamp mEnd = ZqTimestamp::DistantFuture();
  ZqTimeInterval mDuration;
};
