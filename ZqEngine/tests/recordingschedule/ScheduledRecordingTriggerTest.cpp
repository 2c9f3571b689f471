// The scheduled trigger under a test wall clock, with a timer the test fires by hand.
#include <core/recordingschedule/ScheduledRecordingTrigger.h>

#include <gtest/gtest.h>

#include "recordingschedule/ScheduleTestSupport.h"
#include "support/ZqScopedWallClock.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace scheduled_recording_trigger_test {

namespace {

using schedtest::Report;

using schedtest::At;
using schedtest::kNow;

// Each test moves time itself: mClock fixes the present, and mTimer records the waits the trigger
// asks for and lets the test fire them. What the trigger did is then read back from mTriggers, as
// reports or as the state of the group "array".
class ScheduledRecordingTriggerTest : public ::testing::Test {
 protected:
  void Make(std::function<void()> onStopped = {}) {
    // An empty argument becomes a counter here, so a trigger without any stopped action has to be
    // built directly, as the last test does.
    if (!onStopped) onStopped = [this] { ++mStopped; };
    mTrigger = std::make_unique<ScheduledRecordingTrigger>(
        "array", *mTriggers.manager, std::make_unique<schedtest::ManualTimer>(mTimer), std::move(onStopped));
  }
  // Both helpers expect the manager to hold a state for "array"; at(0) throws otherwise, for
  // example once the trigger has been taken out.
  std::string Identifier() { return std::string(mTriggers.manager->GetTriggerStates("array").at(0).identifier); }
  bool Active() { return mTriggers.manager->GetTriggerStates("array").at(0).active; }

  ZqScopedWallClock mClock{kNow};
  schedtest::ReportingTriggers mTriggers;
  std::shared_ptr<schedtest::TimerLog> mTimer = std::make_shared<schedtest::TimerLog>();
  int mStopped = 0;
  // Declared last and so destroyed first: its destructor may still report through the manager,
  // which it was given by reference.
  std::unique_ptr<ScheduledRecordingTrigger> mTrigger;
};

TEST_F(ScheduledRecordingTriggerTest, AWindowAheadIsApproachedInWaitsOfAtMostAMinuteAndSwitchesAtItsTimes) {
  struct Case {
    int64_t startIn;
    int64_t length;
    std::vector<double> waits;  // toward the start, then toward the end
  };
  // In the first case five waits of 60 reach the start at 300, a wait of 0 then does the switch,
  // and 60 and 30 cover the 90 seconds to the end. A full minute is followed by another wait even
  // when nothing is left, hence the 0; a shorter wait such as 30 switches as it expires.
  const std::vector<Case> cases = {
      {300, 90, {60, 60, 60, 60, 60, 0, 60, 30}},
      {30, 20, {30, 20}},
      {60, 59, {60, 0, 59}},
  };
  for (const Case& c : cases) {
    // Firing moved the clock in the case before, so it goes back first. Manager, timer log and
    // counter are new for each case, which keeps reports and waits from adding up.
    mClock.Set(kNow);
    schedtest::ReportingTriggers triggers;
    auto timer = std::make_shared<schedtest::TimerLog>();
    int stopped = 0;
    ScheduledRecordingTrigger trigger("array", *triggers.manager, std::make_unique<schedtest::ManualTimer>(timer),
                                      [&] { ++stopped; });
    trigger.SetSchedule(At(c.startIn), At(c.startIn + c.length), "night");
    while (triggers.Reports().empty() && timer->Pending()) timer->Fire(&mClock);
    // The loop above also ends when no wait is pending, so a trigger that fails to arm itself
    // again shows up here instead of hanging the test.
    EXPECT_EQ(ZqTimestamp::Now().GetNanoSeconds(), At(c.startIn).GetNanoSeconds()) << c.startIn;
    ASSERT_EQ(triggers.Reports(), (std::vector<Report>{{"array", ShouldRecord::Yes, "night"}})) << c.startIn;
    EXPECT_TRUE(trigger.IsRecording());
    while (triggers.Reports().size() == 1 && timer->Pending()) timer->Fire(&mClock);
    EXPECT_EQ(ZqTimestamp::Now().GetNanoSeconds(), At(c.startIn + c.length).GetNanoSeconds()) << c.startIn;
    EXPECT_EQ(triggers.Reports().back(), (Report{"array", ShouldRecord::No, "night"})) << c.startIn;
    EXPECT_EQ(timer->WaitSeconds(), c.waits) << c.startIn;
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(timer->Pending());
  }
}

TEST_F(ScheduledRecordingTriggerTest, AWindowHoldingThePresentSwitchesOnAtOnceAndReportsWithTheOldIdentifier) {
  Make();
  mTrigger->SetSchedule(At(-10), At(45), "now");
  // The report came before the identifier was replaced.
  EXPECT_EQ(mTriggers.Reports(), (std::vector<Report>{{"array", ShouldRecord::Yes, "scheduled"}}));
  EXPECT_EQ(Identifier(), "now");
  EXPECT_TRUE(Active());
  // The start lies 10 seconds back, so the one wait armed is for the end.
  EXPECT_EQ(mTimer->WaitSeconds(), std::vector<double>{45});
}

TEST_F(ScheduledRecordingTriggerTest, APassedWindowOrTheSameWindowAgainChangesNothingButWhatItShould) {
  Make();
  mTrigger->SetSchedule(At(-100), At(-50), "past");
  EXPECT_TRUE(mTriggers.Reports().empty());
  EXPECT_FALSE(mTimer->Pending());
  EXPECT_EQ(Identifier(), "past");

  mTrigger->SetSchedule(At(100), At(200), "later");
  EXPECT_EQ(Identifier(), "later");
  // The waits are logged as they are armed, so an unchanged list shows that repeating the window
  // did not arm the timer again.
  const auto waits = mTimer->WaitSeconds();
  // The same window under another name: not even the identifier changes.
  mTrigger->SetSchedule(At(100), At(200), "renamed");
  EXPECT_EQ(Identifier(), "later");
  EXPECT_EQ(mTimer->WaitSeconds(), waits);
  EXPECT_TRUE(mTriggers.Reports().empty());
}

TEST_F(ScheduledRecordingTriggerTest, ALaterWindowWhileRecordingSwitchesOffHandsOverAndWaitsForItsStart) {
  std::vector<std::string> calls;
  // Active() is sampled inside the action: the expected plain "stopped" shows that the manager
  // already has the trigger off when the action runs.
  Make([&] { calls.push_back(Active() ? "stopped while active" : "stopped"); });
  // A window that starts exactly now counts as begun, so this switches on without any wait.
  mTrigger->SetSchedule(At(0), At(100), "first");
  mTrigger->SetSchedule(At(30), At(60), "second");
  EXPECT_EQ(calls, std::vector<std::string>{"stopped"});
  EXPECT_FALSE(mTrigger->IsRecording());
  EXPECT_EQ(mTriggers.Reports().back(), (Report{"array", ShouldRecord::No, "first"}));
  EXPECT_EQ(mTimer->WaitSeconds().back(), 30);
  mTimer->Fire(&mClock);
  EXPECT_EQ(mTriggers.Reports().back(), (Report{"array", ShouldRecord::Yes, "second"}));
}

TEST_F(ScheduledRecordingTriggerTest, StopTimerWhileRecordingSwitchesOffDisarmsAndLetsTheSameWindowApplyAgain) {
  Make();
  mTrigger->SetSchedule(At(-1), At(100), "w");
  mTrigger->StopTimer();
  EXPECT_EQ(mTriggers.Reports().back(), (Report{"array", ShouldRecord::No, "w"}));
  EXPECT_EQ(mStopped, 1);
  EXPECT_FALSE(mTimer->Pending());
  // A window equal to the current one is normally ignored. It takes effect here because StopTimer
  // also forgets the window, and since the window still holds the present it switches on at once.
  mTrigger->SetSchedule(At(-1), At(100), "w");
  EXPECT_EQ(mTriggers.Reports().back(), (Report{"array", ShouldRecord::Yes, "w"}));
  EXPECT_TRUE(mTrigger->IsRecording());
}

TEST_F(ScheduledRecordingTriggerTest, AnExpiryOfAWaitReplacedSinceDoesNothing) {
  Make();
  mTrigger->SetSchedule(At(10), At(20), "w");
  std::function<void()> stale;
  {
    std::lock_guard<std::mutex> lock(mTimer->mutex);
    // The copy keeps the first wait's callback callable after the second window has replaced it in
    // the log.
    stale = mTimer->onTimer;
  }
  // A wait that had already expired when the new window cancelled it still reaches the loop.
  mTrigger->SetSchedule(At(40), At(50), "v");
  mClock.Set(kNow + 10);
  stale();
  EXPECT_TRUE(mTriggers.Reports().empty());
  EXPECT_FALSE(mTrigger->IsRecording());
  // Nor one that reaches the loop after the trigger is gone.
  std::function<void()> late;
  {
    std::lock_guard<std::mutex> lock(mTimer->mutex);
    late = mTimer->onTimer;
  }
  ASSERT_TRUE(late);
  mTrigger.reset();
  // This is the start of the second window, when a living trigger would switch on. The callback
  // outlives the trigger and must notice that before it touches it.
  mClock.Set(kNow + 40);
  late();
  EXPECT_TRUE(mTriggers.Reports().empty());
}

TEST_F(ScheduledRecordingTriggerTest, DestroyingItWhileRecordingReportsOffOnceWithoutTheStoppedAction) {
  Make();
  mTrigger->SetSchedule(At(0), At(10), "w");
  mTrigger.reset();
  // One report is the switching on from SetSchedule, the other the switching off from the
  // destructor.
  EXPECT_EQ(mTriggers.Reports().size(), 2u);
  EXPECT_EQ(mTriggers.Reports().back().shouldRecord, ShouldRecord::No);
  EXPECT_EQ(mStopped, 0);
}

TEST_F(ScheduledRecordingTriggerTest, SwitchingOffWithoutAStoppedActionThrowsAfterReporting) {
  mTrigger = std::make_unique<ScheduledRecordingTrigger>(
      "array", *mTriggers.manager, std::make_unique<schedtest::ManualTimer>(mTimer), std::function<void()>());
  mTrigger->SetSchedule(At(0), At(10), "w");
  // The exception comes from calling the empty std::function. The report checked next went out
  // before that call, so the manager is not left believing that the recording goes on.
  EXPECT_THROW(mTrigger->StopTimer(), std::bad_function_call);
  EXPECT_EQ(mTriggers.Reports().back().shouldRecord, ShouldRecord::No);
}

}  // namespace

}  // namespace scheduled_recording_trigger_test
