/*
 * Drives a TaskManager through synchronous, resumable and asynchronous tasks and checks the
 * states, messages, signals and listings that result. Synchronous work is mostly held at a Gate,
 * so a test can inspect a running task, then open the gate and poll until the worker's result
 * shows. Asynchronous work has no such worker: the test keeps the completion callback and ends the
 * task itself. The works capture test locals by reference, so a test that uses a gate waits until
 * its tasks are gone or failed before it returns.
 */
#include <core/task/TaskManager.h>

#include "support/ZqScopedWallClock.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Task = TaskManager::ManagedTask;

// A gate that work functions wait at until the test opens it.
class Gate {
 public:
  // Opening is permanent, since nothing resets the flag: work that arrives later passes straight
  // through.
  void Open() { mOpen = true; }
  // Waits for the gate or for the condition.
  void Wait(const std::function<bool()>& orUntil = [] { return false; }) {
    // Asks the condition again about once a millisecond, so a cancelled or paused task gets past a
    // gate that is never opened.
    while (!mOpen && !orUntil()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  // Atomic because the test's thread sets it while the workers read it.
  std::atomic<bool> mOpen{false};
};

// GoogleTest builds a new fixture for each test, so every test starts with an empty manager.
class TaskManagerTest : public ::testing::Test {
 protected:
  // Starts a synchronous task whose work waits at the gate (or until cancelled) and then
  // reports the outcome.
  std::shared_ptr<Task> StartBlocked(Gate& gate, TaskManager::Outcome outcome = {true, "done"}) {
    // The gate is captured by reference and must outlive the work, while the outcome is copied.
    // The work returns its outcome after a cancellation too, which lets a test show that a late
    // result no longer counts.
    return mManager.RunSynchronousTask(
        "Blocked", Task::kTaskTypeScene,
        [&gate, outcome](TaskManager::ProgressFunction, TaskManager::QueryFunction cancelled) {
          gate.Wait(cancelled);
          return outcome;
        });
  }
  // Needed because a synchronous task is removed on another thread, some time after its gate
  // opens. The search compares pointers, so tasks that share the name "Blocked" are still told
  // apart.
  bool WaitUntilGone(const std::shared_ptr<Task>& task) {
    return ZqWaitUntil([&] {
      const auto active = mManager.GetActiveTasks();
      return std::find(active.begin(), active.end(), task) == active.end();
    });
  }
  // Destroyed with the fixture, after the locals of the test body are gone.
  TaskManager mManager;
};

TEST_F(TaskManagerTest, IsTheTaskManagerModule) {
  EXPECT_EQ(mManager.GetModuleId(), TaskManager::kModuleId);
  EXPECT_EQ(mManager.GetModuleName(), "Task manager");
  EXPECT_TRUE(mManager.GetModuleDependencies().empty());
  EXPECT_TRUE(mManager.GetModuleRoles().empty());
  EXPECT_EQ(mManager.GetCommandHandler(), nullptr);
}

TEST_F(TaskManagerTest, SynchronousTaskIsListedAtOnceAndLeavesWhenDone) {
  // The signals come from two threads: the start of the task is announced on the test's thread,
  // its end while the worker finishes. The list is therefore only touched under this lock.
  std::mutex mutex;
  std::vector<std::string> signals;
  auto record = [&](std::string entry) {
    std::lock_guard<std::mutex> lock(mutex);
    signals.push_back(std::move(entry));
  };
  // Returns a copy made under the lock, so a comparison never reads the list while the worker
  // appends to it.
  auto recorded = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return signals;
  };
  auto added = mManager.mTaskAddedSignal.connect([&](const Task& task) { record("added " + task.GetLocalizedName()); });
  auto changed = mManager.mTasksChangedSignal.connect([&](TaskManager&) { record("changed"); });
  Gate gate;
  std::shared_ptr<Task> task = StartBlocked(gate);
  // No waiting is needed: both signals have fired, in this order, when RunSynchronousTask returns.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"added Blocked", "changed"}));
  EXPECT_EQ(mManager.GetActiveTasks(), std::vector<std::shared_ptr<Task>>{task});
  EXPECT_TRUE(mManager.HasRunningTasks());
  EXPECT_EQ(task->GetTaskState(), Task::kTaskStateRunning);
  EXPECT_EQ(task->GetTaskId().size(), 16u);
  // With a progress of 0 there is no time estimate, and the message becomes the text followed by
  // one blank, as checked below.
  task->SetProgress(0, "Half way");
  gate.Open();
  ASSERT_TRUE(WaitUntilGone(task));
  EXPECT_EQ(task->GetTaskState(), Task::kTaskStateCompleted);
  EXPECT_EQ(task->GetProgressMessage(), "Half way ") << "success leaves the message";
  EXPECT_FALSE(mManager.HasActiveTasks());
  // The task can be off the list before its signal arrives, so the signal is awaited separately.
  // Three entries are expected: two from the start and one from the end.
  ASSERT_TRUE(ZqWaitUntil([&] { return recorded().size() == 3; }));
  EXPECT_EQ(recorded().back(), "changed");
}

TEST_F(TaskManagerTest, EstimatesTheRemainingTimeFromTheProgress) {
  // The work does nothing and never calls its completion callback, so the task keeps running and
  // only the SetProgress calls below move it.
  std::shared_ptr<Task> task = mManager.RunAsynchronousTask(
      "Export", Task::kTaskTypeFile, [](TaskManager::ProgressFunction, TaskManager::QueryFunction, auto) {});
  std::vector<std::pair<double, std::string>> reported;
  ZqScopedConnection connection =
      task->ConnectToProgressSignal([&](double progress, std::string text) { reported.emplace_back(progress, text); });
  struct Step {
    int64_t clockSeconds;
    double progress;
    std::string text;
    std::string message;
    double estimate;
  };
  // The estimate is the elapsed time times (1 - progress) / progress, counted from the first step
  // with a progress above 0. At 1040 the clock has run 30 seconds: 0.25 gives 30 * 0.75 / 0.25 =
  // 90, and 1.5 gives 30 * -0.5 / 1.5 = -10. The message never shows less than 2 seconds, so both
  // 0 and -10 read "2 seconds", and 90 seconds are rounded up to 2 minutes.
  const std::vector<Step> steps = {
      {1000, 0.0, "Preparing", "Preparing ", 0.0},           // no clock yet
      {1010, 0.1, "Writing", "Writing (2 seconds)", 0.0},    // the clock starts: floor of 2 s
      {1040, 0.25, "Writing", "Writing (2 minutes)", 90.0},  // 1.5 minutes
      {1040, 1.5, "Beyond", "Beyond (2 seconds)", -10.0},    // stored as given
  };
  // The expected figures depend on exact times, so the test sets the clock itself instead of
  // letting real time pass.
  ZqScopedWallClock clock;
  for (const Step& step : steps) {
    clock.Set(step.clockSeconds);
    task->SetProgress(step.progress, step.text);
    EXPECT_EQ(task->GetProgress(), step.progress);
    EXPECT_EQ(task->GetProgressMessage(), step.message);
    EXPECT_DOUBLE_EQ(task->GetRemainingTimeEstimateInSeconds(), step.estimate);
    // Calling back() on an empty vector is undefined, so a missing signal has to stop the test
    // here.
    ASSERT_FALSE(reported.empty());
    // The signal carries the composed message with its time estimate, not the bare text given to
    // SetProgress.
    EXPECT_EQ(reported.back(), std::make_pair(step.progress, step.message));
  }
  // Each SetProgress call fires the signal exactly once.
  EXPECT_EQ(reported.size(), steps.size());
}

TEST_F(TaskManagerTest, CancelledTaskKeepsItsStateAndMessage) {
  Gate gate;
  // The work is set to report a failure, so that a late result which overwrote the cancelled state
  // or the message would be noticed.
  std::shared_ptr<Task> task = StartBlocked(gate, {false, "work failed late"});
  int fired = 0;
  ZqScopedConnection connection = task->ConnectToProgressSignal([&](double, std::string) { ++fired; });
  task->Cancel("Stopped by user");
  // Cancel fires the progress signal before it returns, so the count can be read without waiting.
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(task->IsCancelled());
  EXPECT_EQ(task->GetProgressMessage(), "Stopped by user");
  // A cancelled task ignores both calls: the first message stays, the progress stays at 0 and no
  // signal fires.
  task->Cancel("again");
  task->SetProgress(0.5, "ignored");
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(task->GetProgressMessage(), "Stopped by user");
  EXPECT_EQ(task->GetProgress(), 0.0);
  // The gate is never opened here; the work leaves it through its cancelled query.
  ASSERT_TRUE(WaitUntilGone(task)) << "the runner removes a cancelled task";
  EXPECT_EQ(task->GetTaskState(), Task::kTaskStateCancelled);
  EXPECT_EQ(task->GetProgressMessage(), "Stopped by user");
  EXPECT_EQ(fired, 1);
}

TEST_F(TaskManagerTest, FailedTaskStaysListedUntilDeleted) {
  int changed = 0;
  auto connection = mManager.mTasksChangedSignal.connect([&](TaskManager&) { ++changed; });
  Gate gate;
  std::shared_ptr<Task> task = StartBlocked(gate, {false, "Disk full"});
  // Atomic, unlike the counter above, because the worker's thread increments it while this thread
  // polls.
  std::atomic<int> fired{0};
  ZqScopedConnection progress = task->ConnectToProgressSignal([&](double, std::string) { ++fired; });
  gate.Open();
  ASSERT_TRUE(ZqWaitUntil([&] { return task->GetTaskState() == Task::kTaskStateFailed; }));
  EXPECT_EQ(task->GetProgressMessage(), "Disk full");
  // The progress signal follows the state change on the worker's thread.
  EXPECT_TRUE(ZqWaitUntil([&] { return fired == 1; }));
  EXPECT_TRUE(mManager.HasFailedTasks());
  // A failed task still counts as active though it is no longer running, so its message stays
  // available until someone deletes it.
  EXPECT_EQ(mManager.GetActiveTasks(), std::vector<std::shared_ptr<Task>>{task});
  EXPECT_FALSE(mManager.HasRunningTasks());
  EXPECT_EQ(changed, 1) << "only the registration announced a change";
  // Takes the task out of the manager's list and announces the change before it returns.
  task->Delete();
  EXPECT_FALSE(mManager.HasFailedTasks());
  EXPECT_FALSE(mManager.HasActiveTasks());
  EXPECT_EQ(changed, 2);
  // Removing an unknown id is no error and still announces a change, which takes the count from 2
  // to 3.
  mManager.RemoveTask("no such id");
  EXPECT_EQ(changed, 3);
}

TEST_F(TaskManagerTest, WorkThatThrowsFailsItsTask) {
  // The lambda has to name its return type: its body only throws, so void would be deduced and the
  // work would not fit the expected signature.
  std::shared_ptr<Task> task = mManager.RunSynchronousTask(
      "Thrower", Task::kTaskTypeFile,
      [](TaskManager::ProgressFunction, TaskManager::QueryFunction) -> TaskManager::Outcome {
        throw std::runtime_error("no space");
      });
  ASSERT_TRUE(ZqWaitUntil([&] { return task->GetTaskState() == Task::kTaskStateFailed; }));
  // The text of the exception becomes the message of the task, just like the text of a failed
  // outcome.
  EXPECT_EQ(task->GetProgressMessage(), "no space");
  // Unloading also drops failed tasks that nobody deleted.
  mManager.OnModulesWillBeUnLoaded();
  EXPECT_FALSE(mManager.HasActiveTasks());
}

TEST_F(TaskManagerTest, ListsResumableTasksThatDidNotFail) {
  Gate gate;
  // Builds a work that waits until its task is cancelled or paused, or the gate opens. The third
  // parameter, the paused query, is what sets resumable work apart from the plain kind.
  auto resumableWork = [&gate](TaskManager::Outcome outcome) {
    return [&gate, outcome](TaskManager::ProgressFunction, TaskManager::QueryFunction cancelled,
                            TaskManager::QueryFunction paused) {
      gate.Wait([&] { return cancelled() || paused(); });
      return outcome;
    };
  };
  // Only the last of the four, "Download 3", returns a failure; the others would succeed.
  for (int i = 0; i < 4; ++i) {
    mManager.RunSynchronousTask("Download " + std::to_string(i), Task::kTaskTypeFile,
                                TaskManager::ResumableWork(resumableWork({i != 3, "failed"})));
  }
  // A gate of its own keeps the plain task running while the resumable ones finish.
  Gate plainGate;
  std::shared_ptr<Task> plain = StartBlocked(plainGate);
  // The list holds shared pointers, so the tasks can still be looked up by name after the manager
  // has let them go.
  std::vector<std::shared_ptr<TaskManager::ResumableManagedTask>> resumable = mManager.GetResumableTasks();
  // Five tasks are running, but the plain one is not resumable.
  ASSERT_EQ(resumable.size(), 4u);
  EXPECT_TRUE(std::is_sorted(resumable.begin(), resumable.end(),
                             [](const auto& a, const auto& b) { return a->GetTaskId() < b->GetTaskId(); }));
  // The result of the search is dereferenced unchecked, so the name must be one of the four
  // started above.
  auto byName = [&](const std::string& name) {
    return *std::find_if(resumable.begin(), resumable.end(),
                         [&](const auto& task) { return task->GetLocalizedName() == name; });
  };
  byName("Download 0")->Pause("Application quit");
  EXPECT_TRUE(byName("Download 0")->IsPaused());
  EXPECT_EQ(byName("Download 0")->GetProgressMessage(), "Application quit");
  byName("Download 1")->Cancel("Cancelled");
  // Pausing ends this run of the task: a later Cancel neither changes its state nor turns it into
  // a cancelled one.
  byName("Download 0")->Cancel("too late");
  EXPECT_TRUE(byName("Download 0")->IsPaused()) << "paused is final";
  auto failing = byName("Download 3");
  // The paused and cancelled tasks leave as their works return; the others wait at the gate.
  ASSERT_TRUE(ZqWaitUntil([&] { return mManager.GetResumableTasks().size() == 2; }));
  gate.Open();
  ASSERT_TRUE(ZqWaitUntil([&] { return failing->GetTaskState() == Task::kTaskStateFailed; }));
  // "Download 2" completes and leaves the manager, while "Download 3" stays active as a failed
  // task but no longer counts as resumable.
  ASSERT_TRUE(ZqWaitUntil([&] { return mManager.GetResumableTasks().empty(); }));
  EXPECT_TRUE(mManager.HasActiveTasks()) << "the failed one and the plain one";
  plainGate.Open();
  ASSERT_TRUE(WaitUntilGone(plain));
}

TEST_F(TaskManagerTest, ListsActiveTasksInIdOrder) {
  Gate gate;
  std::vector<std::shared_ptr<Task>> started;
  for (int i = 0; i < 8; ++i) {
    started.push_back(StartBlocked(gate));
  }
  // Sorting a copy gives the expected order without assuming that ids grow in the order of
  // starting.
  std::vector<std::shared_ptr<Task>> expected = started;
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a->GetTaskId() < b->GetTaskId(); });
  EXPECT_EQ(mManager.GetActiveTasks(), expected);
  EXPECT_EQ(mManager.GetRunningTasks(), expected);
  gate.Open();
  ASSERT_TRUE(ZqWaitUntil([&] { return !mManager.HasActiveTasks(); }));
}

TEST_F(TaskManagerTest, AsynchronousTaskEndsWhenItsOwnerSaysSo) {
  int changed = 0;
  auto connection = mManager.mTasksChangedSignal.connect([&](TaskManager&) { ++changed; });
  std::function<void(bool, std::string)> complete;
  std::thread::id startThread;
  // The start function runs on the caller's thread before RunAsynchronousTask returns, so the
  // locals it fills can be read right afterwards without a lock.
  std::shared_ptr<Task> task =
      mManager.RunAsynchronousTask("Download", Task::kTaskTypeFile,
                                   [&](TaskManager::ProgressFunction progress, TaskManager::QueryFunction,
                                       std::function<void(bool, std::string)> done) {
                                     startThread = std::this_thread::get_id();
                                     progress(0, "Connecting");
                                     complete = std::move(done);
                                   });
  EXPECT_EQ(startThread, std::this_thread::get_id());
  EXPECT_EQ(task->GetProgressMessage(), "Connecting ");
  // The one change is the registration; the progress report from the start function adds none.
  EXPECT_EQ(changed, 1);
  // The completion may come from any thread. Joining at once makes its effects visible to the
  // checks that follow.
  std::thread([&] { complete(false, "Server gone"); }).join();
  EXPECT_EQ(task->GetTaskState(), Task::kTaskStateFailed);
  EXPECT_EQ(changed, 2) << "the end of an asynchronous task is always announced";
  EXPECT_TRUE(mManager.HasFailedTasks());

  // Here the callback is called inside the start function, so the task has already completed and
  // left the list when it is returned. Only the failed "Download" remains.
  std::shared_ptr<Task> second =
      mManager.RunAsynchronousTask("Quick", Task::kTaskTypeFile,
                                   [](TaskManager::ProgressFunction, TaskManager::QueryFunction,
                                      std::function<void(bool, std::string)> done) { done(true, ""); });
  EXPECT_EQ(second->GetTaskState(), Task::kTaskStateCompleted);
  EXPECT_EQ(mManager.GetActiveTasks(), std::vector<std::shared_ptr<Task>>{task});
}

TEST_F(TaskManagerTest, AsynchronousStartThatThrowsFailsItsTask) {
  // The exception reaches the caller, and the task, registered before its start function ran,
  // stays listed as failed with the same text.
  EXPECT_THROW(mManager.RunAsynchronousTask(
                   "Broken", Task::kTaskTypeFile,
                   [](TaskManager::ProgressFunction, TaskManager::QueryFunction,
                      std::function<void(bool, std::string)>) { throw std::runtime_error("cannot connect"); }),
               std::runtime_error);
  // Guards the index below: an empty list would make [0] undefined.
  ASSERT_EQ(mManager.GetActiveTasks().size(), 1u);
  EXPECT_EQ(mManager.GetActiveTasks()[0]->GetProgressMessage(), "cannot connect");
}

TEST_F(TaskManagerTest, UnloadingCancelsRunningTasksAndWaitsForThem) {
  mManager.OnModulesWillBeUnLoaded();  // nothing to wait for

  std::atomic<bool> returned{false};
  std::shared_ptr<Task> running = mManager.RunSynchronousTask(
      "Long", Task::kTaskTypeScene, [&](TaskManager::ProgressFunction, TaskManager::QueryFunction cancelled) {
        while (!cancelled()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Delays the return after the cancellation, so an unloading that did not wait for the work
        // would find the flag still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        returned = true;
        return TaskManager::Outcome{true, ""};
      });
  // A second task that has already failed shows that unloading clears the failed ones as well.
  Gate failGate;
  std::shared_ptr<Task> failed = StartBlocked(failGate, {false, "broken"});
  failGate.Open();
  ASSERT_TRUE(ZqWaitUntil([&] { return failed->GetTaskState() == Task::kTaskStateFailed; }));

  mManager.OnModulesWillBeUnLoaded();
  EXPECT_TRUE(returned) << "unloading waited for the work";
  // Unloading cancels with this message, and the success the work returns afterwards replaces
  // neither the message nor the cancelled state.
  EXPECT_EQ(running->GetProgressMessage(), "Application quit");
  EXPECT_TRUE(running->IsCancelled());
  EXPECT_FALSE(mManager.HasActiveTasks());
}

TEST_F(TaskManagerTest, UnloadingWaitsUntilTheOwnerEndsACancelledAsynchronousTask) {
  std::function<void(bool, std::string)> complete;
  std::shared_ptr<Task> task =
      mManager.RunAsynchronousTask("Upload", Task::kTaskTypeFile,
                                   [&](TaskManager::ProgressFunction, TaskManager::QueryFunction,
                                       std::function<void(bool, std::string)> done) { complete = std::move(done); });
  // A promise can be set only once and throws on a second call, so this relies on the cancellation
  // firing the only progress signal.
  std::promise<void> cancelled;
  std::future<void> cancellation = cancelled.get_future();
  ZqScopedConnection connection = task->ConnectToProgressSignal([&](double, std::string) { cancelled.set_value(); });
  // No job of the manager ends this task: only its owner's completion can wake the unloading.
  std::thread owner([&] {
    cancellation.wait();
    complete(true, "");
  });
  mManager.OnModulesWillBeUnLoaded();
  EXPECT_FALSE(mManager.HasActiveTasks());
  // A thread must be joined before it is destroyed, otherwise the program terminates.
  owner.join();
  // The owner reported success, but only after the cancellation, so the state stays cancelled.
  EXPECT_EQ(task->GetTaskState(), Task::kTaskStateCancelled);
  EXPECT_EQ(task->GetProgressMessage(), "Application quit");
}

}  // namespace
