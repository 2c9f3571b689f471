/*
 * Checks the time arithmetic of scheduled tasks first and then the scheduler that holds and runs
 * them. Tests that compare exact times hold the wall clock at kT, while those that let tasks come
 * due use the real clock with delays of tenths of a second. A scheduler test usually adds tasks,
 * activates the loop with OnModulesLoaded and waits for a promise, a log line or a status text,
 * since tasks run on the scheduler's own thread. It then calls OnModulesWillBeUnLoaded before the
 * locals captured by its tasks go out of scope.
 */
#include <modules/scheduler/ZqTaskScheduler.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <core/task/ScheduledSystemTask.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int64_t kT = 1'700'000'000;  // seconds since 1970

// kT plus the offset, to the nanosecond.
ZqTimestamp At(int64_t seconds, double offset = 0.0) {
  // The seconds are multiplied as integers because a double near 1.7e18 can only step by 256 ns.
  // Only the small offset goes through floating point: At(kT, 0.25) is 1'700'000'000'250'000'000
  // ns.
  return ZqTimestamp(seconds * 1'000'000'000LL + std::llround(offset * 1e9));
}

// A task with a duration whose start and stop the test follows.
class DurationTask : public ScheduledTask {
 public:
  // The valid flag is fixed here and handed back by IsValid, which lets a test put a task with
  // errors into a schedule without building a broken range.
  DurationTask(std::string name, ZqTimeRange range, TaskRepeat repeat = TaskRepeatNone, bool valid = true)
      : ScheduledTask(std::move(name), {}, repeat), mRange(range), mValid(valid) {}
  std::string GetTypeId() const override { return "test.DurationTask"; }
  // This type makes the scheduler send a start and later a stop action, where an instant task gets
  // a single instant action.
  int GetTaskType() const override { return TaskTypeDuration; }
  ZqTimeRange GetTimeRange() const override { return mRange; }
  // The range is private to this class, so the base class can move a repeating task only through
  // this override.
  void SetTimeRange(const ZqTimeRange& range) override { mRange = range; }
  bool IsValid() const override { return mValid; }
  bool IsSystemTask() const override { return false; }
  // Runs on the scheduler's thread while the test may be reading, hence the lock. The action is
  // recorded before the promise is fulfilled, so a test woken by Stopped() finds the stop in
  // Actions(). A second stop would throw std::future_error from set_value, so one object serves
  // one complete run.
  void RunTask(TaskAction action) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mActions.push_back(action);
    if (action == TaskActionStop) mStopped.set_value();
  }
  ZqKeyValueList AsList() const override { return {}; }
  // Returns a copy made under the lock, so the caller can compare it while the scheduler's thread
  // goes on recording.
  std::vector<TaskAction> Actions() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mActions;
  }
  // May be called once per task, as a promise gives out its future a single time and throws
  // std::future_error after that.
  std::future<void> Stopped() { return mStopped.get_future(); }

 private:
  ZqTimeRange mRange;
  bool mValid;
  std::mutex mMutex;
  std::vector<TaskAction> mActions;
  std::promise<void> mStopped;
};

// The delay counts from this call, not from the moment the task is added or the scheduler is
// activated.
std::shared_ptr<ScheduledSystemTask> SystemTask(const std::string& name, std::function<void()> function, double delay,
                                                ScheduledTask::TaskRepeat repeat = ScheduledTask::TaskRepeatNone) {
  return std::make_shared<ScheduledSystemTask>(name, std::move(function), delay, repeat);
}

// GoogleTest builds a new fixture for each test, so the folders last for one test body and outlive
// the scheduler declared in it.
class ZqTaskSchedulerTest : public ::testing::Test {
 protected:
  ZqScopedXdgFolders mFolders;
};

TEST(ScheduledSystemTaskTest, StartsAfterItsDelayAndRefusesANegativeOne) {
  // The second argument is in microseconds, so now is kT + 0.25 s. A delay of 0 gives a range that
  // starts and ends there, and a delay of 5.5 s starts at kT + 5.75 s.
  ZqScopedWallClock clock(kT, 250'000);
  EXPECT_EQ(SystemTask(
                "a", [] {}, 0.0)
                ->GetTimeRange(),
            ZqTimeRange(At(kT, 0.25), At(kT, 0.25)));
  EXPECT_EQ(SystemTask(
                "a", [] {}, 5.5)
                ->GetTimeRange()
                .GetStart(),
            At(kT, 5.75));
  const std::string text =
      "invalid_argument: ScheduledSystemTask::ScheduledSystemTask(std::string, std::function<void ()>, double, "
      "ScheduledTask::TaskRepeat) start delay cannot be negative.";
  EXPECT_EQ(ZqThrownText([] {
              SystemTask(
                  "a", [] {}, -1.0);
            }),
            text);
  // NaN compares false with everything, so a plain "delay < 0" test would let it through; it has
  // to be refused with the same text as a negative delay.
  EXPECT_EQ(ZqThrownText([] {
              SystemTask(
                  "a", [] {}, std::numeric_limits<double>::quiet_NaN());
            }),
            text);
}

TEST(ScheduledSystemTaskTest, ListsItsFieldsAndRunsOnlyAsAnInstantTask) {
  ZqScopedWallClock clock(kT);
  int runs = 0;
  const auto task = SystemTask(
      "RecordingDatabaseReindexTask", [&] { ++runs; }, 5.0, ScheduledTask::TaskRepeatDaily);
  // The whole text is compared, so key order and number format count too: enum values are listed
  // as doubles, with daily as 2.0. The start is the held clock plus the 5 s delay.
  EXPECT_EQ(ZqValue(task->AsList()).ToJson(false),
            "{\"name\":\"RecordingDatabaseReindexTask\",\"type\":\"com.brellix.tasks.ScheduledSystemTask\","
            "\"taskType\":0.0,\"systemTask\":true,\"repeats\":2.0,\"start\":\"ZqTimestamp:" +
                At(kT + 5).ToIso8601(9) + "\"}");
  EXPECT_TRUE(task->IsValid());
  EXPECT_TRUE(task->IsSystemTask());
  EXPECT_TRUE(task->IsRecurring());
  task->RunTask(ScheduledTask::TaskActionInstant);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ZqThrownText([&] { task->RunTask(ScheduledTask::TaskActionStart); }),
            "runtime_error: virtual void ScheduledSystemTask::RunTask(ScheduledTask::TaskAction) action == "
            "ScheduledTask::TaskActionInstant assertion failed. ");
  // An empty function is accepted at construction and fails only when the task is run.
  EXPECT_EQ(
      ZqThrownText([] {
        ScheduledSystemTask("empty", {}, 0.0, ScheduledTask::TaskRepeatNone).RunTask(ScheduledTask::TaskActionInstant);
      }),
      "exception: bad_function_call");
}

// The task moves by k periods, with k the lateness divided by the period and rounded up. A minute
// task 61 s late has k = ceil(1.017) = 2 and lands 59 s ahead. A negative k moves it back: 10 days
// ahead on a weekly grid gives ceil(-1.43) = -1, so it lands 3 days ahead. A task that does not
// repeat stays where it is, even in the past.
TEST(ScheduledTaskTest, ARepeatingTaskMovesToTheFirstOccurrenceOfItsGridNotBeforeNow) {
  ZqScopedWallClock clock(kT);
  const struct {
    const char* name;
    ScheduledTask::TaskRepeat repeat;
    double startOffset;  // seconds from now
    double movedBy;      // seconds
  } cases[] = {
      // 3 days and 2 hours late: k = ceil(3.083) = 4 days forward.
      {"daily, late", ScheduledTask::TaskRepeatDaily, -(3 * 86400.0 + 7200), 4 * 86400.0},
      {"weekly, 10 days ahead", ScheduledTask::TaskRepeatWeekly, 10 * 86400.0, -7 * 86400.0},
      {"daily, 5 s ahead", ScheduledTask::TaskRepeatDaily, 5.0, 0.0},
      {"daily, now", ScheduledTask::TaskRepeatDaily, 0.0, 0.0},
      {"every minute, 61 s late", ScheduledTask::TaskRepeatEveryMinute, -61.0, 120.0},
      {"once, late", ScheduledTask::TaskRepeatNone, -100.0, 0.0},
  };
  for (const auto& row : cases) {
    DurationTask task(row.name, ZqTimeRange(At(kT, row.startOffset), At(kT, row.startOffset + 30)), row.repeat);
    task.UpdateToNextRecurrence();
    // Start and end must move by the same amount, which keeps the 30 s length.
    EXPECT_EQ(task.GetTimeRange(),
              ZqTimeRange(At(kT, row.startOffset + row.movedBy), At(kT, row.startOffset + row.movedBy + 30)))
        << row.name;
  }
}

TEST(ZqTaskSchedulerOverlapTest, OverlapIsStrict) {
  // Starts and ends are given in hours after kT, so 10.5 is half past the tenth hour.
  const auto task = [](double start, double end) {
    return std::make_shared<DurationTask>("t", ZqTimeRange(At(kT, start * 3600), At(kT, end * 3600)));
  };
  const auto instant = [](double at) {
    auto system = std::make_shared<ScheduledSystemTask>(
        "i", [] {}, 0.0, ScheduledTask::TaskRepeatNone);
    // The constructor can only place a task relative to now, so the instant is moved to its hour
    // afterwards, with start equal to end.
    system->SetTimeRange(ZqTimeRange(At(kT, at * 3600), At(kT, at * 3600)));
    return system;
  };
  // An instant overlaps a range only when it lies strictly inside: 10.5 is within 10 to 11,
  // whereas 10 merely touches its start.
  const struct {
    std::shared_ptr<ScheduledTask> a, b;
    bool overlap;
  } cases[] = {
      {task(10, 11), task(11, 12), false},                                       // back to back
      {task(11, 12), task(10, 11), false},  {task(10, 12), task(10, 11), true},  // b ends inside a
      {task(10, 11), task(10, 12), true},                                        // a ends inside b
      {task(10, 11), task(10, 11), false},                                       // the same range
      {task(10, 12), task(10.5, 11), true},                                      // b lies inside a
      {task(10.5, 11), task(10, 12), true},                                      // a lies inside b
      {task(10, 11), task(12, 13), false},  {instant(10.5), task(10, 11), true},
      {instant(10), task(10, 11), false},   {instant(10), instant(10), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Both argument orders are asked and joined, so a row describes the pair and does not tell
    // which order finds the overlap.
    EXPECT_EQ(
        ZqTaskScheduler::OverlapsWith(cases[i].a, cases[i].b) || ZqTaskScheduler::OverlapsWith(cases[i].b, cases[i].a),
        cases[i].overlap)
        << "row " << i;
  }
}

TEST_F(ZqTaskSchedulerTest, TellsItsStateInItsStatusText) {
  ZqScopedWallClock clock(kT);
  ZqTaskScheduler scheduler;
  EXPECT_EQ(scheduler.GetModuleId(), "com.brellix.scheduler.ZqTaskScheduler");
  EXPECT_EQ(scheduler.GetModuleName(), "Task Scheduler");
  EXPECT_EQ(scheduler.GetModuleDependencies(), std::list<std::string>{"com.brellix.storage.StorageModule"});
  EXPECT_EQ(scheduler.GetCommandHandler(), nullptr);
  // The status stays an empty string until something updates it, here the explicit UpdateStatus
  // call.
  EXPECT_EQ(scheduler.GetStatus(), "");
  scheduler.UpdateStatus();
  EXPECT_EQ(scheduler.GetStatus(), "Task schedule is empty");
  // An empty schedule counts as not valid, and HasInvalidTasks reports true for it although there
  // is no task to blame.
  EXPECT_FALSE(scheduler.ScheduleValid());
  EXPECT_TRUE(scheduler.HasInvalidTasks());

  scheduler.AddScheduledTask(SystemTask(
      "cleanup", [] {}, 60.0));
  // Adding or removing a task refreshes the status by itself; UpdateStatus is not called again in
  // this test.
  EXPECT_EQ(scheduler.GetStatus(), "Scheduler not started");
  EXPECT_TRUE(scheduler.ScheduleValid());
  EXPECT_FALSE(scheduler.HasInvalidTasks());

  auto morning = std::make_shared<DurationTask>("morning", ZqTimeRange(At(kT + 100), At(kT + 200)));
  // Starts at kT + 150, inside the 100 to 200 of "morning", which is enough to make the whole
  // schedule invalid until one of the two is removed.
  auto overlapping = std::make_shared<DurationTask>("overlapping", ZqTimeRange(At(kT + 150), At(kT + 250)));
  scheduler.AddScheduledTask(morning);
  scheduler.AddScheduledTask(overlapping);
  EXPECT_EQ(scheduler.GetStatus(), "Error: The schedule has overlapping tasks.");
  EXPECT_FALSE(scheduler.ScheduleValid());
  scheduler.RemoveScheduledTask(overlapping);
  EXPECT_EQ(scheduler.GetStatus(), "Scheduler not started");

  // A scheduler of its own, so that the invalid task is the sole cause of the status.
  ZqTaskScheduler invalid;
  invalid.AddScheduledTask(std::make_shared<DurationTask>("broken", ZqTimeRange(At(kT + 1), At(kT + 2)),
                                                          ScheduledTask::TaskRepeatNone, false));
  EXPECT_EQ(invalid.GetStatus(), "Task schedule contains errors");
  EXPECT_TRUE(invalid.HasInvalidTasks());
  // Tasks come sorted by start.
  const auto tasks = scheduler.GetTasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]->GetName(), "cleanup");
  EXPECT_EQ(ZqTaskScheduler::GetStartTimeAsString(*tasks[1]), At(kT + 100).GetFormattedString(0, false, false));
  // End times are formatted with 9 as the first argument where start times take 0, so the two
  // texts are not interchangeable.
  EXPECT_EQ(ZqTaskScheduler::GetEndTimeAsString(*tasks[1]), At(kT + 200).GetFormattedString(9, false, false));
  EXPECT_EQ(ZqTaskScheduler::GetEndTimeAsString(*tasks[0]), "Instant");
  // An instant task has no end to wait for and yields this fixed large number, not the 60 s that
  // remain until its start at the held clock.
  EXPECT_EQ(ZqTaskScheduler::SecondsUntilEnd(*tasks[0]), 1'000'000.0);
  // No task is current in a scheduler that was never activated, so starting or stopping one
  // directly throws.
  EXPECT_EQ(ZqThrownText([&] { scheduler.StartTask(); }),
            "runtime_error: void ZqTaskScheduler::StartTask(): Invalid value");
  EXPECT_EQ(ZqThrownText([&] { scheduler.StopTask(); }),
            "runtime_error: void ZqTaskScheduler::StopTask(): Invalid value");
}

TEST_F(ZqTaskSchedulerTest, RunsTasksOnItsThreadOnlyOnceActiveAndRestartsAfterItEnded) {
  // Plants an entry under the scheduler's storage key, which activation is expected to delete, as
  // checked below.
  ZqKeyValueAtomicStore().Store(ZqTaskScheduler::kStorageName, ZqKeyValueList{{"tasks", "old"}});
  ZqTaskScheduler scheduler;
  std::promise<std::string> first;
  scheduler.AddScheduledTask(SystemTask(
      "first", [&] { first.set_value(ZqThisThread::GetName()); }, 0.3));
  std::future<std::string> ran = first.get_future();
  EXPECT_EQ(ran.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "not active yet";
  // Capturing starts before activation so that the lines of a loop that ends quickly are not
  // missed.
  ZqLogCapture log;
  scheduler.OnModulesLoaded();
  EXPECT_FALSE(ZqKeyValueAtomicStore().HasKey(ZqTaskScheduler::kStorageName));
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Linux keeps at most 15 characters of a thread name, so both sides are cut to that length,
  // which leaves "ZqTaskScheduler".
  EXPECT_EQ(ran.get().substr(0, 15), std::string("ZqTaskScheduler thread").substr(0, 15));
  // The loop ends by itself once its last task is gone. Both lines are awaited so that the next
  // task is added to a loop that has ended, not to one still running.
  ASSERT_TRUE(log.WaitFor("void ZqTaskScheduler::SchedulerThread() Nothing more to do, exiting."));
  ASSERT_TRUE(log.WaitFor("void ZqTaskScheduler::SchedulerThread() Scheduler stopped"));
  EXPECT_EQ(scheduler.GetStatus(), "No scheduled recordings");

  // A task added later restarts the loop and runs at its start, not before.
  std::promise<ZqTimestamp> second;
  const auto task = SystemTask(
      "second", [&] { second.set_value(ZqTimestamp::Now()); }, 0.3);
  const ZqTimestamp start = task->GetTimeRange().GetStart();
  scheduler.AddScheduledTask(task);
  std::future<ZqTimestamp> secondRan = second.get_future();
  ASSERT_EQ(secondRan.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Only running too early is a failure; how late the thread wakes depends on the machine's load.
  EXPECT_GE(secondRan.get(), start);
  scheduler.OnModulesWillBeUnLoaded();
  EXPECT_TRUE(scheduler.GetTasks().empty());
}

TEST_F(ZqTaskSchedulerTest, AOneOffTaskWhoseStartPassedWhileInactiveNeverRunsARepeatingOneMovesOn) {
  ZqScopedWallClock clock(kT);
  ZqTaskScheduler scheduler;
  int missed = 0;
  scheduler.AddScheduledTask(SystemTask(
      "once", [&] { ++missed; }, 0.0));
  scheduler.AddScheduledTask(SystemTask(
      "daily", [&] { ++missed; }, 0.0, ScheduledTask::TaskRepeatDaily));
  // Both tasks were due at kT, so moving the clock before activation makes them 10 s late when the
  // loop first sees them. The daily one moves by ceil(10 / 86400) = 1 day, to kT + 86400.
  clock.Set(kT + 10);
  scheduler.OnModulesLoaded();
  // The loop's thread writes the status, so the test polls for it. A match of rfind at position 0
  // means that the text starts with the given words.
  ASSERT_TRUE(ZqWaitUntil([&] { return scheduler.GetStatus().rfind("Next task 'daily'", 0) == 0; }));
  const auto tasks = scheduler.GetTasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]->GetName(), "daily");
  EXPECT_EQ(tasks[0]->GetTimeRange().GetStart(), At(kT + 86400));
  EXPECT_EQ(scheduler.GetStatus(), "Next task 'daily' starts at " + At(kT + 86400).GetFormattedString(0, false, false));
  scheduler.OnModulesWillBeUnLoaded();
  // The counter is a plain int that the tasks would change on the loop's thread, so it is read
  // after unloading.
  EXPECT_EQ(missed, 0);
}

// A throwing task is logged with its name and counts as run: a one-off one goes, a repeating one
// moves to its next occurrence, and the loop goes on with the next task.
TEST_F(ZqTaskSchedulerTest, ATaskThatThrowsIsLoggedAndTheLoopGoesOn) {
  ZqTaskScheduler scheduler;
  ZqLogCapture log;
  std::promise<void> after;
  // Active first: tasks due now that are added while inactive are pruned at activation.
  scheduler.OnModulesLoaded();
  // Due a little later: a task due at once could be passed over while the next additions wake the
  // loop, and an instant task whose start has passed is pruned.
  scheduler.AddScheduledTask(SystemTask(
      "breaks once", [] { throw std::runtime_error("disk gone"); }, 0.2));
  const auto repeating = SystemTask(
      "breaks daily", [] { throw std::runtime_error("index busy"); }, 0.4, ScheduledTask::TaskRepeatDaily);
  const ZqTimestamp repeatingStart = repeating->GetTimeRange().GetStart();
  scheduler.AddScheduledTask(repeating);
  scheduler.AddScheduledTask(SystemTask(
      "after", [&] { after.set_value(); }, 0.6));
  // The delays of 0.2, 0.4 and 0.6 s put this task behind both failing ones, so its promise shows
  // that the loop survived each of them.
  ASSERT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(log.Count("ZqTaskScheduler: task 'breaks once' failed: disk gone"), 1u);
  EXPECT_EQ(log.Count("ZqTaskScheduler: task 'breaks daily' failed: index busy"), 1u);
  const auto tasks = scheduler.GetTasks();
  ASSERT_EQ(tasks.size(), 1u);
  // The repeating task stays the same object and is moved in place, by one day because it ran just
  // after its start.
  EXPECT_EQ(tasks[0], repeating);
  EXPECT_EQ(tasks[0]->GetTimeRange().GetStart(), repeatingStart + 86400.0);
  scheduler.OnModulesWillBeUnLoaded();
}

TEST_F(ZqTaskSchedulerTest, ATaskWithADurationIsStartedAndStopped) {
  ZqTaskScheduler scheduler;
  const ZqTimestamp now = ZqTimestamp::Now();
  auto task = std::make_shared<DurationTask>("window", ZqTimeRange(now + 0.2, now + 0.6));
  // Taken before the task is added, so the test holds the future before the scheduler's thread can
  // touch the promise.
  std::future<void> stopped = task->Stopped();
  scheduler.AddScheduledTask(task);
  scheduler.OnModulesLoaded();
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The stop must not come before the end of the window, 0.6 s after the time taken at the top.
  EXPECT_GE(ZqTimestamp::Now(), now + 0.6);
  // Comparing the whole list also rules out repeated actions and a stop before the start.
  EXPECT_EQ(task->Actions(),
            (std::vector<ScheduledTask::TaskAction>{ScheduledTask::TaskActionStart, ScheduledTask::TaskActionStop}));
  scheduler.OnModulesWillBeUnLoaded();
  EXPECT_TRUE(scheduler.GetTasks().empty());
  EXPECT_FALSE(task->IsRunning());
}

TEST_F(ZqTaskSchedulerTest, UnloadingStopsAWaitingLoopAtOnce) {
  ZqTaskScheduler scheduler;
  scheduler.AddScheduledTask(SystemTask(
      "tomorrow", [] {}, 86400.0));
  scheduler.OnModulesLoaded();
  // Waits until the loop has picked its next task, so that unloading meets a loop with a day still
  // to wait and not one that is just starting.
  ASSERT_TRUE(ZqWaitUntil([&] { return scheduler.GetStatus().rfind("Next task 'tomorrow'", 0) == 0; }));
  scheduler.OnModulesWillBeUnLoaded();
  // After unloading, the status is the same as that of a scheduler with tasks that was never
  // activated.
  EXPECT_EQ(scheduler.GetStatus(), "Scheduler not started");
}

}  // namespace
