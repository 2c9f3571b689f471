/*
 * Checks which state a schedule gives for a point in time, and how a collection with one schedule
 * per kind adds, refuses, stores and loads them. A transition is given by its target, its end time
 * and its duration, so it starts at the end minus the duration. While it runs the level is
 * blended, and afterwards the target holds until the next transition. The helpers make times from
 * seconds and reduce a returned state to its level, which lets the case tables hold plain numbers.
 */
#include <core/scene/ZqSceneStateTransitions.h>
#include <core/scene/ZqSequenceableStates.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "scene/SceneTestStates.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The time constructors are given whole nanoseconds, so one second is this many units.
constexpr long long kSecond = 1'000'000'000LL;

// The cast cuts off any fraction of a nanosecond. The whole and half seconds used in this file
// convert exactly, for example 11.5 to 11'500'000'000, so times can be compared for equality.
ZqTimestamp At(double seconds) { return ZqTimestamp(static_cast<long long>(seconds * kSecond)); }
ZqTimeInterval Seconds(double seconds) { return ZqTimeInterval(static_cast<long long>(seconds * kSecond)); }

std::shared_ptr<SceneTestBlendState> Blend(double level) { return std::make_shared<SceneTestBlendState>(level); }
std::shared_ptr<SceneTestLevelState> Level(double level) { return std::make_shared<SceneTestLevelState>(level); }

// The blend level of a reported state; nothing when no state was reported.
std::optional<double> LevelOf(const std::shared_ptr<const ZqSceneState>& state) {
  if (!state) return std::nullopt;
  if (const auto* blend = dynamic_cast<const SceneTestBlendState*>(state.get())) return blend->Level();
  // The reference cast throws for any third kind, so such a state cannot pass for a missing one.
  return dynamic_cast<const SceneTestLevelState&>(*state).Level();
}

// ZqThrownText puts the kind of exception before the message, so this text checks both.
const std::string kOverlap = "runtime_error: ZqSceneStateTransition cannot overlap for same ZqSceneState";

TEST(ZqSceneStateTransitions, InterpolatesWhileATransitionRuns) {
  ASSERT_TRUE(kSceneTestStatesRegistered);
  // S1 = 1 to S2 = 3 over [10 s, 12 s].
  ZqSceneStateTransitions schedule(Blend(1));
  schedule.AddSceneStateTransition(Blend(3), At(12), Seconds(2));
  struct Case {
    double t;
    double level;
  };
  // At 11 s half of the two seconds has passed, giving 1 + (3 - 1) * 0.5 = 2; at 11.5 s it is
  // three quarters, giving 2.5. The start still has the old level and the end already has the new
  // one.
  for (const Case& c : {Case{9, 1}, Case{10, 1}, Case{11, 2}, Case{11.5, 2.5}, Case{12, 3}, Case{13, 3}}) {
    EXPECT_EQ(LevelOf(schedule.GetStateForTime(At(c.t))), c.level) << c.t;
  }
}

TEST(ZqSceneStateTransitions, ReportsAStateOnceAfterItsTransitionEnded) {
  ZqSceneStateTransitions schedule(Blend(1));
  schedule.AddSceneStateTransition(Blend(3), At(12), Seconds(2));
  struct Case {
    double t;
    std::optional<double> lastUpdate;  // nothing: DistantPast()
    std::optional<double> level;       // nothing: no state
  };
  // The end at 12 s lies between 11 and 13, so the target is reported; between 13 and 14 nothing
  // changes. At 9 s no transition has begun, so the initial state is given only if nothing was
  // reported before. Going back from 14 s to 5 s reports nothing.
  const std::vector<Case> cases = {
      {13, 11, 3},           {14, 13, std::nullopt}, {9, 5, std::nullopt},
      {9, std::nullopt, 1},  {11, 10.5, 2},  // a running transition always reports
      {5, 14, std::nullopt},
  };
  for (const Case& c : cases) {
    const ZqTimestamp last = c.lastUpdate ? At(*c.lastUpdate) : ZqTimestamp::DistantPast();
    // The -1 appears only in the failure text, where it marks the distant past.
    EXPECT_EQ(LevelOf(schedule.GetStateUpdateForTime(At(c.t), last)), c.level)
        << c.t << " since " << (c.lastUpdate ? *c.lastUpdate : -1);
  }
  // Without transitions the initial state only for a first picture.
  const ZqSceneStateTransitions still(Blend(7));
  EXPECT_EQ(LevelOf(still.GetStateUpdateForTime(At(5), ZqTimestamp::DistantPast())), 7);
  EXPECT_EQ(LevelOf(still.GetStateUpdateForTime(At(5), At(1))), std::nullopt);
}

TEST(ZqSceneStateTransitions, KeepsTheLastOfRepeatedChangesAtOneInstant) {
  ZqSceneStateTransitions schedule(Level(1));
  schedule.AddSceneStateTransition(Level(2), At(10), ZqTimeInterval(0));
  // This change has the same instant as the latest entry and takes its place, so the size stays 1
  // and level 2 is gone.
  schedule.AddSceneStateTransition(Level(3), At(10), ZqTimeInterval(0));
  EXPECT_EQ(schedule.Size(), 1u);
  EXPECT_EQ(LevelOf(schedule.GetStateForTime(At(10))), 3);
  // Before it: stored ahead of it; once more at 5 s it is not the latest, so it overlaps.
  schedule.AddSceneStateTransition(Level(4), At(5), ZqTimeInterval(0));
  EXPECT_EQ(schedule.Size(), 2u);
  // 7 s lies between the steps at 5 s and 10 s, so the earlier one decides.
  EXPECT_EQ(LevelOf(schedule.GetStateForTime(At(7))), 4);
  EXPECT_EQ(ZqThrownText([&] { schedule.AddSceneStateTransition(Level(5), At(5), ZqTimeInterval(0)); }), kOverlap);
  // The refused call has added nothing, so a caller can go on with the schedule after catching the
  // exception.
  EXPECT_EQ(schedule.Size(), 2u);
}

TEST(ZqSceneStateTransitions, RefusesOverlapsAtASharedEndAndIgnoresNegativeDurations) {
  ZqSceneStateTransitions schedule(Blend(0));
  // This one runs from 0 s to 10 s; the calls below are placed against that span.
  schedule.AddSceneStateTransition(Blend(1), At(10), Seconds(10));
  // Running from 10 s to 20 s, it shares just the instant 10 s with the first, and that already
  // counts as an overlap.
  EXPECT_EQ(ZqThrownText([&] { schedule.AddSceneStateTransition(Blend(2), At(20), Seconds(10)); }), kOverlap);
  // This one, from 4 s to 5 s, lies wholly inside the first.
  EXPECT_EQ(ZqThrownText([&] { schedule.AddSceneStateTransition(Blend(2), At(5), Seconds(1)); }), kOverlap);
  // One nanosecond less moves the start to 10'000'000'001, just past the first one's end, and the
  // transition is accepted.
  schedule.AddSceneStateTransition(Blend(2), At(20), Seconds(10) - ZqTimeInterval(1));
  EXPECT_EQ(schedule.Size(), 2u);
  // The shorter duration puts 15 s slightly before the middle: 4'999'999'999 of 9'999'999'999
  // units have passed, so the level is about 5e-11 below 1.5 and needs the tolerance.
  EXPECT_NEAR(*LevelOf(schedule.GetStateForTime(At(15))), 1.5, 1e-9);
  // A negative duration is dropped without an exception, so the caller gets no sign of it; level 2
  // still holds at 40 s.
  schedule.AddSceneStateTransition(Blend(9), At(30), Seconds(-1));
  EXPECT_EQ(schedule.Size(), 2u);
  EXPECT_EQ(LevelOf(schedule.GetStateForTime(At(40))), 2);
}

TEST(ZqSceneStateTransitions, ARunningTransitionOfAKindThatDoesNotInterpolateIsAnError) {
  ZqSceneStateTransitions schedule(Level(1));
  // Adding succeeds although this kind cannot be blended. The error comes only when a time inside
  // the transition is asked for, whereas ZqSequenceableStates refuses such a duration when it is
  // added.
  schedule.AddSceneStateTransition(Level(2), At(12), Seconds(2));
  EXPECT_EQ(ZqThrownText([&] { schedule.GetStateForTime(At(11)); }),
            "runtime_error: ZqSceneStateTransitions: ZqSceneState of type SceneTestLevelState does not support "
            "interpolation but has non-zero duration. ");
}

TEST(ZqSequenceableStates, AddsKindsAndRefusesChangesTheyCannotMake) {
  ZqSequenceableStates states;
  EXPECT_FALSE(states.HasAnyStates());
  // A new kind with a change that takes no time: its state is also the initial state.
  states.AddStateTransition(Level(4), At(10), ZqTimeInterval(0));
  for (const double t : {5.0, 10.0, 15.0}) {
    EXPECT_EQ(LevelOf(states.Get("SceneTestLevelState", At(t))), 4) << t;
  }
  states.AddState(Blend(1));
  // The keys come in the order of their names, not of their adding: the blend kind was added
  // second and stands first.
  EXPECT_EQ(states.GetAllStateKeys(), (std::list<std::string>{"SceneTestBlendState", "SceneTestLevelState"}));
  // For an unknown kind GetIfUpdated gives null, while Get throws, as the first case below shows.
  EXPECT_EQ(states.GetIfUpdated("NoSuchState", At(1), ZqTimestamp::DistantPast()), nullptr);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string thrown;
  };
  const std::string add =
      "void ZqSequenceableStates::AddStateTransition(std::shared_ptr<ZqSceneState>, ZqTimestamp, "
      "ZqTimeInterval)";
  const std::vector<Case> cases = {
      {"unknown kind", [&] { states.Get("NoSuchState", At(1)); }, "invalid_argument: No state with type NoSuchState"},
      {"present kind", [&] { states.AddState(Blend(2)); },
       "invalid_argument: void ZqSequenceableStates::AddState(std::shared_ptr<ZqSceneState>) state of type "
       "SceneTestBlendState already present."},
      {"duration of a kind that does not interpolate", [&] { states.AddStateTransition(Level(5), At(20), Seconds(1)); },
       "invalid_argument: " + add +
           " transitionDuration must be 0 for states not supporting interpolation. StateType: SceneTestLevelState"},
      {"duration of a new kind",
       [&] {
         // An empty collection is needed, because the outer one already holds this kind. With no
         // earlier state of the kind there is nothing to blend from.
         ZqSequenceableStates fresh;
         fresh.AddStateTransition(Blend(5), At(20), Seconds(1));
       },
       "invalid_argument: " + add + " got unknown state type (SceneTestBlendState) whith transition time > 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText(c.call), c.thrown) << c.name;
  }
}

TEST(ZqSequenceableStates, ReadsBackItsKeyValueForm) {
  ZqSequenceableStates states;
  states.AddState(Blend(1));
  states.AddStateTransition(Blend(3), At(12), Seconds(2));
  states.AddStateTransition(Level(2), At(4), ZqTimeInterval(0));
  ZqKeyValueList list;
  states.StoreToList(list);
  ZqSequenceableStates read;
  read.LoadFromList(list);
  // The times lie before, at the start of, inside, at the end of and after the blend; 4 s is also
  // the instant of the other kind's step.
  for (const double t : {0.0, 4.0, 10.0, 11.0, 12.0, 20.0}) {
    for (const std::string type : {"SceneTestBlendState", "SceneTestLevelState"}) {
      EXPECT_EQ(LevelOf(read.Get(type, At(t))), LevelOf(states.Get(type, At(t)))) << type << " " << t;
    }
  }
  // The stored form is nested: the kind's name leads to its schedule, and the schedule holds a
  // list of transitions.
  const ZqKeyValueList& schedule =
      list.Get("stateTransitions").GetKeyValueList().Get("SceneTestBlendState").GetKeyValueList();
  const ZqKeyValueList& transition = schedule.Get("transitions").GetValueList()[0].GetKeyValueList();
  // The start is stored in place of the duration: 12 s - 2 s = 10 s.
  EXPECT_EQ(transition.Get("startTime").GetTimeStamp(), At(10));
  EXPECT_EQ(transition.Get("endTime").GetTimeStamp(), At(12));
  EXPECT_EQ(transition.Get("targetStateType").GetString(), "SceneTestBlendState");
}

// A stored schedule whose names disagree (a damaged or hand-made file).
ZqKeyValueList Schedule(const std::string& key, const std::string& stateType, const std::string& targetType) {
  // Start and end are the same instant, so this is a step from level 1 to level 2, which a kind
  // without interpolation may have too.
  ZqKeyValueList transition{{"startTime", ZqValue(At(1))},
                            {"endTime", ZqValue(At(1))},
                            {"targetStateType", ZqValue(targetType)},
                            {"targetState", ZqValue(ZqKeyValueList{{"level", ZqValue(2.0)}})}};
  ZqKeyValueList schedule{{"stateType", ZqValue(stateType)},
                          {"initialState", ZqValue(ZqKeyValueList{{"level", ZqValue(1.0)}})},
                          {"transitions", ZqValue(ZqValueList{ZqValue(transition)})}};
  // The key is passed apart from the state type, so the two can be made to differ.
  return ZqKeyValueList{{"stateTransitions", ZqValue(ZqKeyValueList{{key, ZqValue(schedule)}})}};
}

TEST(ZqSequenceableStates, RefusesSchedulesWhoseKindsDisagree) {
  struct Case {
    const char* name;
    ZqKeyValueList list;
    std::string thrown;
  };
  // The first row sets the key against the schedule's type, the second that type against the
  // target's. In the third all the names agree, so it gets as far as the registry, which does not
  // know the kind.
  const std::vector<Case> cases = {
      {"entry key", Schedule("SceneTestBlendState", "SceneTestLevelState", "SceneTestLevelState"),
       "runtime_error: ZqSequenceableStates: the schedule under SceneTestBlendState is one of SceneTestLevelState"},
      {"target type", Schedule("SceneTestLevelState", "SceneTestLevelState", "SceneTestBlendState"),
       "runtime_error: ZqSceneStateTransitions: a schedule of SceneTestLevelState holds a state of "
       "SceneTestBlendState"},
      {"unknown kind", Schedule("NoSuchState", "NoSuchState", "NoSuchState"),
       "runtime_error: No create function found for key: NoSuchState"},
  };
  for (const Case& c : cases) {
    ZqSequenceableStates states;
    EXPECT_EQ(ZqThrownText([&] { states.LoadFromList(c.list); }), c.thrown) << c.name;
  }
  // With three equal names the same builder gives a list that loads, so the refusals above come
  // from the names alone.
  ZqSequenceableStates good;
  good.LoadFromList(Schedule("SceneTestLevelState", "SceneTestLevelState", "SceneTestLevelState"));
  EXPECT_EQ(LevelOf(good.Get("SceneTestLevelState", At(2))), 2);
}

}  // namespace
