#pragma once

#include <core/module/ZqEngineModule.h>
#include <core/task/ScheduledTask.h>
#include <core/task/ScheduledTaskRunner.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqEngine;
class ZqThread;
class ZqWaitCondition;

// The dependencies of the task scheduler module.
class ZqTaskSchedulerHelper {
 public:
  // The one id "com.brellix.storage.StorageModule".
  static std::list<std::string> GetModuleDependencies();
};

// The task scheduler module: runs timed tasks on a thread of its own ("ZqTaskScheduler thread",
// on the Internal pool). Tasks live in memory, sorted by start; owners add them again at every
// start. An instant task runs once at its start, a task with a duration is started at its start
// and stopped at its end, and a repeating task then moves to its next occurrence; a one-off task
// is removed. Tasks run only while the scheduler is active (from OnModulesLoaded, or
// SetSchedulerActive(true), to OnModulesWillBeUnLoaded).
//
// The loop sleeps until the next task's start (or a running task's end), waking early on every
// change of the schedule and when it is told to stop; it ends by itself ("Nothing more to do,
// exiting.") when no task is left to wait for, and the next change or activation starts it again.
// A task whose start passed while the scheduler was inactive is pruned first: a one-off instant
// task then never runs, a repeating one runs at its next occurrence.
//
// Threads: any thread may add, remove and query; one recursive mutex guards the tasks, the running
// task and the status. A task's function runs on the scheduler thread with that mutex held: it may
// call the scheduler but must not wait for another thread that needs it. A task function that
// throws is logged with the task's name and treated as having run.
//
// It also fills the ScheduledTaskRunner role, through which the main module hands over its
// database cleanup.
class ZqTaskScheduler : public ZqEngineModule, public ScheduledTaskRunner {
 public:
  static constexpr const char* kModuleId = "com.brellix.scheduler.ZqTaskScheduler";
  // The key of the schedule that earlier versions kept in the key-value atomic store; erased at load.
  static constexpr const char* kStorageName = "ZqTaskSchedulerList";

  ZqTaskScheduler();
  // Stops the loop and waits for it.
  ~ZqTaskScheduler() override;

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleDependencies() override;
  std::list<std::string> GetModuleRoles() override;
  void OnModulesLoaded() override;
  void OnModulesWillBeUnLoaded() override;

  void AddScheduledTask(std::shared_ptr<ScheduledTask> task) override;
  // Removes the first entry that is this task object; a running task is stopped first.
  void RemoveScheduledTask(const std::shared_ptr<ScheduledTask>& task);
  // Sorts, refreshes the status, and wakes or starts the loop while active.
  void ScheduleUpdated();
  // Moves repeating tasks to their next occurrence and removes the tasks whose end has passed.
  void UpdateList();
  void UpdateStatus();
  std::string GetStatus() const;
  void SetSchedulerActive(bool active);
  void StartScheduler();
  // Joins the loop without deactivating the scheduler.
  void StopScheduler();

  bool ScheduleValid() const;
  bool HasOverlappingTasks() const;
  bool HasInvalidTasks() const;
  static bool OverlapsWith(const std::shared_ptr<ScheduledTask>& a, const std::shared_ptr<ScheduledTask>& b);
  // The task the loop waits for next: the eligible task (instant, or ending after now) with the
  // earliest start; none while inactive.
  std::shared_ptr<ScheduledTask> GetNextTask() const;
  // TaskActionStart / TaskActionStop of the running task, which must have a duration; otherwise
  // std::runtime_error "void ZqTaskScheduler::StartTask(): Invalid value" (StopTask likewise).
  void StartTask();
  void StopTask();
  void SortSchedule();
  // A copy of the tasks, in schedule order.
  std::vector<std::shared_ptr<ScheduledTask>> GetTasks() const;

  static double SecondsUntilStart(const ScheduledTask& task);
  // 1,000,000 for an instant task.
  static double SecondsUntilEnd(const ScheduledTask& task);
  static bool IsInThePast(const ScheduledTask& task);
  // UTC, whole seconds ("YYYY/MM/DD HH:MM:SS").
  static std::string GetStartTimeAsString(const ScheduledTask& task);
  // UTC with nine digits for a task with a duration; "Instant" for an instant task.
  static std::string GetEndTimeAsString(const ScheduledTask& task);

 private:
  void SchedulerThread();
  // Starts the loop (joining one that ended by itself) unless it runs; never from the loop itself.
  void StartLoop();
  void WakeLoop();
  // Sleeps up to the time, ending early when the schedule changes or the loop is told to stop.
  void Sleep(double seconds);
  // One instant task due now, or a task with a duration whose start has come.
  void RunDueTask(const std::shared_ptr<ScheduledTask>& task);
  // Done with a task that ran: the next occurrence of a repeating one, removal of a one-off one.
  void FinishTask(const std::shared_ptr<ScheduledTask>& task);

  std::vector<std::shared_ptr<ScheduledTask>> mTasks;
  mutable std::recursive_mutex mMutex;
  std::shared_ptr<ScheduledTask> mCurrentTask;
  ZqEngine* mEngine = nullptr;
  std::unique_ptr<ZqThread> mThread;
  std::atomic<bool> mThreadRunning{false};
  std::atomic<bool> mSchedulerActive{false};
  std::atomic<bool> mScheduleChanged{false};
  std::unique_ptr<ZqWaitCondition> mWaitCondition;
  std::string mStatus;
  // Serialises starting and joining the loop.
  std::mutex mThreadMutex;
};
