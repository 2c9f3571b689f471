/*
 * Checks how switching, holding, moving and destroying a trigger object changes what the manager
 * says about the trigger's source. The fixture's manager calls a lambda that appends the source
 * and the yes or no level to a vector, and the tests drain that vector between steps so that a
 * comparison covers only the latest action. Triggers are tied to a source through the observer
 * they hand out, so the tests keep the trigger objects and act on them directly. The last test
 * works on the manager of a single source, with a callback that throws.
 */
#include <core/storage/recording/RecordingTrigger.h>
#include <core/storage/recording/RecordingTriggerManager.h>

#include <gtest/gtest.h>

#include "support/ZqLogCapture.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace recording_trigger_manager_test {

namespace {

struct Report {
  std::string source;
  ShouldRecord shouldRecord;
  bool operator==(const Report&) const = default;
};

class RecordingTriggerManagerTest : public ::testing::Test {
 protected:
  // The exchange returns what was collected and leaves an empty vector, so the next check sees
  // only the reports made after this call.
  std::vector<Report> Take() { return std::exchange(mReports, {}); }
  // Declared before mManager and so destroyed after it: a report raised while the manager is torn
  // down still finds a live vector.
  std::vector<Report> mReports;
  std::shared_ptr<RecordingTriggerManager> mManager =
      std::make_shared<RecordingTriggerManager>([this](StreamGroupSourceIdentifier source, ShouldRecord shouldRecord) {
        mReports.push_back({std::move(source), shouldRecord});
      });
};

constexpr ShouldRecord kYes = ShouldRecord::Yes;
constexpr ShouldRecord kNo = ShouldRecord::No;

// Triggers of every kind on one source, switched in turn: each toggle reports the level.
TEST_F(RecordingTriggerManagerTest, EveryToggleReportsWhetherAnyTriggerOfTheSourceIsActive) {
  // All three triggers are in place before the first is registered, so growth of the vector
  // relocates only triggers that no manager observes yet.
  std::vector<RecordingTrigger> triggers;
  triggers.emplace_back(TriggerType::Manual, TriggerIdentifier("manual"));
  triggers.emplace_back(TriggerType::Scheduled, TriggerIdentifier("morning"));
  triggers.emplace_back(TriggerType::Detection, TriggerIdentifier("drone"));
  for (const auto& trigger : triggers) mManager->AddRecordingTrigger("cam", trigger.GetTriggerObserver());
  // trigger is an index into the vector above. snapshot lists the active flags in registration
  // order, and expected is yes as soon as one of them is set: {false, true, false} gives yes.
  struct Step {
    size_t trigger;
    bool active;
    ShouldRecord expected;
    std::vector<bool> snapshot;
  };
  const std::vector<Step> steps = {
      {0, false, kNo, {false, false, false}},  // off while off still reports
      {0, true, kYes, {true, false, false}},   // manual
      {1, true, kYes, {true, true, false}},    // scheduled joins: yes again
      {0, false, kYes, {false, true, false}},  // the schedule still holds
      {2, true, kYes, {false, true, true}},    // detection
      {1, false, kYes, {false, false, true}},  // the schedule's window ends
      {2, false, kNo, {false, false, false}},  // the alert ends
      {2, false, kNo, {false, false, false}},
  };
  for (const auto& step : steps) {
    triggers[step.trigger].ToggleRecording(step.active);
    // Comparing the whole vector also proves the count: one toggle makes exactly one report, even
    // when the level stays the same, as in the last step.
    EXPECT_EQ(Take(), (std::vector<Report>{{"cam", step.expected}}));
    std::vector<bool> active;
    for (const auto& state : mManager->GetTriggerStates("cam")) active.push_back(state.active);
    EXPECT_EQ(active, step.snapshot);
  }
  const auto states = mManager->GetTriggerStates("cam");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[1].type, TriggerType::Scheduled);
  EXPECT_EQ(std::string(states[1].identifier), "morning");
  EXPECT_EQ(TriggerTypeText(states[2].type), "detection");
}

TEST_F(RecordingTriggerManagerTest, SourcesAreReportedApart) {
  RecordingTrigger a(TriggerType::Manual, TriggerIdentifier("manual"));
  RecordingTrigger b(TriggerType::Manual, TriggerIdentifier("manual"));
  mManager->AddRecordingTrigger("a", a.GetTriggerObserver());
  mManager->AddRecordingTrigger("b", b.GetTriggerObserver());
  a.ToggleRecording(true);
  b.ToggleRecording(false);
  // Both triggers have the same type and identifier, so only the source name can keep them apart.
  // The active one on "a" must not turn the answer for "b" into a yes.
  EXPECT_EQ(Take(), (std::vector<Report>{{"a", kYes}, {"b", kNo}}));
}

TEST_F(RecordingTriggerManagerTest, RegisteringAnActiveTriggerReportsNothingUntilTheNextToggle) {
  RecordingTrigger first(TriggerType::Manual, TriggerIdentifier("manual"));
  first.ToggleRecording(true);
  mManager->AddRecordingTrigger("s", first.GetTriggerObserver());
  EXPECT_TRUE(Take().empty());
  RecordingTrigger second(TriggerType::Scheduled, TriggerIdentifier("scheduled"));
  mManager->AddRecordingTrigger("s", second.GetTriggerObserver());
  // This trigger was off and stays off, yet the report is yes: the level counts the first trigger,
  // which was switched on before the manager knew it.
  second.ToggleRecording(false);
  EXPECT_EQ(Take(), (std::vector<Report>{{"s", kYes}}));
}

// Expiry: destroying a trigger turns it off once; its snapshot stays until the next registration.
TEST_F(RecordingTriggerManagerTest, ADestroyedTriggerIsOffAndLeavesAtTheNextRegistration) {
  struct Case {
    bool activeWhenDestroyed;
    std::vector<Report> reports;
  };
  for (const Case& row : std::vector<Case>{{true, {{"s", kNo}}}, {false, {}}}) {
    // Each row gets a manager of its own, so that the entries left by the first row cannot show up
    // in the second.
    RecordingTriggerManager manager([this](StreamGroupSourceIdentifier source, ShouldRecord shouldRecord) {
      mReports.push_back({std::move(source), shouldRecord});
    });
    {
      RecordingTrigger trigger(TriggerType::Detection, TriggerIdentifier("drone"));
      manager.AddRecordingTrigger("s", trigger.GetTriggerObserver());
      if (row.activeWhenDestroyed) {
        trigger.ToggleRecording(true);
        // Throws away the yes made by switching on, which leaves only what the destruction itself
        // reports.
        Take();
      }
    }
    EXPECT_EQ(Take(), row.reports);
    auto states = manager.GetTriggerStates("s");
    ASSERT_EQ(states.size(), 1u);
    // The entry is still counted, but "drone" and Detection are gone with the trigger, so it reads
    // as an inactive Manual one.
    EXPECT_EQ(states[0].type, TriggerType::Manual);
    EXPECT_EQ(std::string(states[0].identifier), "");
    EXPECT_FALSE(states[0].active);
    RecordingTrigger next(TriggerType::Scheduled, TriggerIdentifier("scheduled"));
    manager.AddRecordingTrigger("s", next.GetTriggerObserver());
    states = manager.GetTriggerStates("s");
    // One entry and not two: the expired one was removed when the new trigger was registered.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].type, TriggerType::Scheduled);
  }
}

// A holding trigger is on; the source's recording holds only while every active trigger holds,
// for the longest hold, and any toggle ends a trigger's hold.
TEST_F(RecordingTriggerManagerTest, TheSourceHoldsItsRecordingWhileEveryActiveTriggerHolds) {
  RecordingTrigger manual(TriggerType::Manual, TriggerIdentifier("manual"));
  RecordingTrigger drone(TriggerType::Detection, TriggerIdentifier("drone"));
  RecordingTrigger bird(TriggerType::Detection, TriggerIdentifier("bird"));
  for (const RecordingTrigger* trigger : {&manual, &drone, &bird}) {
    mManager->AddRecordingTrigger("s", trigger->GetTriggerObserver());
  }
  EXPECT_EQ(mManager->GetRecordingHold("s"), std::nullopt) << "none on";
  // The trigger was never toggled on, so the hold alone has to make it active and raise the yes.
  drone.HoldRecording(ZqTimeInterval::Seconds(2.0));
  EXPECT_EQ(Take(), (std::vector<Report>{{"s", kYes}}));
  EXPECT_TRUE(mManager->GetTriggerStates("s")[1].active);
  EXPECT_EQ(mManager->GetRecordingHold("s"), ZqTimeInterval::Seconds(2.0));
  bird.HoldRecording(ZqTimeInterval::Seconds(5.0));
  EXPECT_EQ(mManager->GetRecordingHold("s"), ZqTimeInterval::Seconds(5.0)) << "the longest";
  // Two triggers still hold, for 2 s and 5 s, but one active trigger without a hold is enough to
  // leave the source without one.
  manual.ToggleRecording(true);
  EXPECT_EQ(mManager->GetRecordingHold("s"), std::nullopt) << "one on without a hold";
  manual.ToggleRecording(false);
  // The bird trigger stays on but loses its 5 s, so it now blocks the hold of the source just as
  // the manual one did.
  bird.ToggleRecording(true);
  EXPECT_EQ(mManager->GetRecordingHold("s"), std::nullopt) << "a toggle ends the hold";
  bird.ToggleRecording(false);
  // With the bird trigger off, only the drone trigger is active, and its 2 s were kept all along.
  EXPECT_EQ(mManager->GetRecordingHold("s"), ZqTimeInterval::Seconds(2.0));
  drone.ToggleRecording(false);
  EXPECT_EQ(mManager->GetRecordingHold("s"), std::nullopt);
  // An unknown source gives an empty result here, whereas GetTriggerStates throws for one.
  EXPECT_EQ(mManager->GetRecordingHold("nobody"), std::nullopt);
}

TEST_F(RecordingTriggerManagerTest, AMovedTriggerKeepsItsObservers) {
  RecordingTrigger original(TriggerType::Manual, TriggerIdentifier("manual"));
  mManager->AddRecordingTrigger("s", original.GetTriggerObserver());
  RecordingTrigger moved = std::move(original);
  moved.ToggleRecording(true);
  EXPECT_EQ(Take(), (std::vector<Report>{{"s", kYes}}));
  // The new name shows up in the states without registering again, so the manager does not keep
  // the name it saw at registration.
  moved.SetIdentifier(TriggerIdentifier("renamed"));
  EXPECT_EQ(std::string(mManager->GetTriggerStates("s")[0].identifier), "renamed");
}

TEST_F(RecordingTriggerManagerTest, AnUnknownSourceHasNoStatesUntilAdded) {
  EXPECT_THROW(mManager->GetTriggerStates("nobody"), std::out_of_range);
  mManager->AddSource("nobody");
  EXPECT_TRUE(mManager->GetTriggerStates("nobody").empty());
  // Adding a known source again is allowed and gives access to its level, which is off while it
  // has no triggers.
  EXPECT_FALSE(mManager->AddSource("nobody").ShouldBeRecording());
}

TEST(SourceRecordingTriggerManagerTest, ACallbackErrorIsLoggedAndTheToggleCompletes) {
  SourceRecordingTriggerManager manager([](ShouldRecord) { throw std::runtime_error("busy"); });
  RecordingTrigger trigger(TriggerType::Manual, TriggerIdentifier("manual"));
  manager.AddRecordingTrigger(trigger.GetTriggerObserver());
  // Capturing starts after the registration, so the count below covers the toggle alone.
  ZqLogCapture log;
  trigger.ToggleRecording(true);
  EXPECT_EQ(log.Count("SourceRecordingTriggerManager:AddRecordingTrigger(): exception caught: busy"), 1u);
  EXPECT_TRUE(manager.ShouldBeRecording());
  // Called directly, the manager lets the callback's exception through. It is caught and logged
  // only on the way from a trigger.
  EXPECT_THROW(manager.ToggleRecording(), std::runtime_error);
}

}  // namespace

}  // namespace recording_trigger_manager_test
