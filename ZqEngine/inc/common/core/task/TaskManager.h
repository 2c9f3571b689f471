#pragma once

#include <core/module/ZqEngineModule.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The task manager module: the long-running jobs a user can see and control (scene captures and
// exports, downloads), each a managed task with a name, a type, a state, progress with a
// remaining-time estimate, and cancellation (pausing for resumable tasks). Synchronous tasks run
// on the Internal pool, asynchronous ones wherever their owner starts them. When the modules
// unload, running tasks are cancelled with "Application quit" and unloading waits until no task
// is active.
class TaskManager : public ZqEngineModule {
  class Changes;

 public:
  static constexpr const char* kModuleId = "com.brellix.TaskManager";

  using ProgressFunction = std::function<void(double, std::string)>;
  using QueryFunction = std::function<bool()>;
  using Outcome = std::pair<bool, std::string>;  // success, text shown for a failure

  class ManagedTask {
   public:
    enum TaskState : int32_t {
      kTaskStateCreated = 0,
      kTaskStateRunning = 1,
      kTaskStateCancelled = 2,
      kTaskStateFailed = 3,
      kTaskStateCompleted = 4,
      kTaskStatePaused = 5,
    };
    enum TaskType : int32_t {
      kTaskTypeScene = 0,
      kTaskTypeFile = 1,
    };

    // Made by the manager only; running when constructed.
    ManagedTask(TaskManager* owner, std::string id, std::string localizedName, TaskType type);
    virtual ~ManagedTask() = default;

    ManagedTask(const ManagedTask&) = delete;
    ManagedTask& operator=(const ManagedTask&) = delete;

    const std::string& GetLocalizedName() const { return mLocalizedName; }
    TaskType GetTaskType() const { return mTaskType; }
    const std::string& GetTaskId() const { return mTaskId; }
    TaskState GetTaskState() const { return static_cast<TaskState>(mState.load()); }
    double GetProgress() const;
    std::string GetProgressMessage() const;
    // The last estimate in seconds, as computed (may be negative for progress above 1).
    double GetRemainingTimeEstimateInSeconds() const;
    bool IsCancelled() const { return GetTaskState() == kTaskStateCancelled; }

    // From running only: the message becomes the progress message, the state cancelled, and
    // the progress signal fires.
    void Cancel(std::string message);
    // Stores the progress (unless cancelled), starts the clock at the first positive value,
    // estimates the remaining time and fires the progress signal with "<text> (<estimate>)".
    void SetProgress(double progress, std::string text);
    // From running only: completed (silently), or failed with the message as progress message
    // and the progress signal fired.
    void SetCompleted(bool success, std::string message);
    ZqScopedConnection ConnectToProgressSignal(std::function<void(double, std::string)> slot);
    // Removes the task from its manager's table.
    void Delete();

   protected:
    // From running only: the new state with the message, and the progress signal fired.
    void EndWithMessage(TaskState state, std::string message);

   private:
    // Announces the task's state changes to the manager's waits; kept when the manager goes.
    std::shared_ptr<Changes> mChanges;
    std::atomic<int32_t> mState{kTaskStateCreated};
    // Guards progress, message, start time and estimate; never held while the signal fires.
    mutable std::mutex mProgressLock;
    double mProgress = 0;
    std::string mProgressMessage;
    ZqSignal<void(double, std::string)> mProgressSignal;
    TaskManager* mOwner;
    std::string mLocalizedName;
    TaskType mTaskType;
    std::string mTaskId;
    ZqTimestamp mStartTime;
    double mRemainingTimeEstimate = 0;
  };

  class ResumableManagedTask : public ManagedTask {
   public:
    using ManagedTask::ManagedTask;
    // From running only: the message becomes the progress message, the state paused, and the
    // progress signal fires.
    void Pause(std::string message);
    bool IsPaused() const { return GetTaskState() == kTaskStatePaused; }
  };

  using SynchronousWork = std::function<Outcome(ProgressFunction progress, QueryFunction isCancelled)>;
  using ResumableWork =
      std::function<Outcome(ProgressFunction progress, QueryFunction isCancelled, QueryFunction isPaused)>;
  using AsynchronousStart = std::function<void(ProgressFunction progress, QueryFunction isCancelled,
                                               std::function<void(bool, std::string)> completed)>;

  // Names of export kinds; no TaskType.
  static constexpr const char* kTaskTypeExportChannelDataOutput = "kTaskTypeExportChannelDataOutput";
  static constexpr const char* kTaskTypeExportMediaRendererFile = "kTaskTypeExportMediaRendererFile";

  TaskManager();
  // Waits until the jobs of synchronous tasks that still run on the pool have returned.
  ~TaskManager() override;

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  // Cancels the running tasks with "Application quit", drops the failed ones and waits until
  // no task is active and every synchronous task's job has returned.
  void OnModulesWillBeUnLoaded() override;

  // Registers a task and queues the work on the Internal pool; returns at once. The task ends
  // with the work's outcome; a cancelled, paused or completed task leaves the table, a failed
  // one stays until deleted. An exception escaping the work fails the task with its text.
  std::shared_ptr<ManagedTask> RunSynchronousTask(std::string localizedName, ManagedTask::TaskType type,
                                                  SynchronousWork work);
  // The same with a resumable task, whose work also sees whether it was paused.
  void RunSynchronousTask(std::string localizedName, ManagedTask::TaskType type, ResumableWork work);
  // Registers a task and calls `start` on this thread; the owner calls `completed` once when
  // the work has ended. An exception escaping `start` fails the task and is passed on.
  std::shared_ptr<ManagedTask> RunAsynchronousTask(std::string localizedName, ManagedTask::TaskType type,
                                                   AsynchronousStart start);
  // The end of an asynchronous task.
  void TaskCompleted(bool success, std::string message, std::string id);
  // Erases the task of that id if present; fires the tasks-changed signal in any case.
  void RemoveTask(std::string id);

  // Running, cancelled, failed and paused tasks, in id order.
  std::vector<std::shared_ptr<ManagedTask>> GetActiveTasks() const;
  std::vector<std::shared_ptr<ManagedTask>> GetRunningTasks() const;
  // Resumable tasks that did not fail, in id order.
  std::vector<std::shared_ptr<ResumableManagedTask>> GetResumableTasks() const;
  bool HasActiveTasks() const { return !GetActiveTasks().empty(); }
  bool HasRunningTasks() const { return !GetRunningTasks().empty(); }
  bool HasResumableTasks() const { return !GetResumableTasks().empty(); }
  bool HasFailedTasks() const;

  ZqSignal<void(TaskManager&)> mTasksChangedSignal;
  ZqSignal<void(const ManagedTask&)> mTaskAddedSignal;

 private:
  void Register(const std::shared_ptr<ManagedTask>& task);
  void QueueWork(const std::shared_ptr<ManagedTask>& task, std::function<Outcome()> work);
  // Ends a task with its outcome under the table's lock; removes it unless it failed.
  void EndTask(const std::shared_ptr<ManagedTask>& task, bool success, std::string message);
  std::string NewTaskId() const;
  template <typename Select>
  std::vector<std::shared_ptr<ManagedTask>> Collect(Select select) const;

  // Waits until no synchronous task's job is on the pool any more.
  void WaitForJobs() const;

  // Wakes the waits above whenever the table, a task's state or the number of queued jobs
  // changes. Shared with the tasks and the jobs, which may announce a change after the manager
  // has gone.
  std::shared_ptr<Changes> mChanges;
  mutable std::mutex mTasksLock;
  std::map<std::string, std::shared_ptr<ManagedTask>> mTasks;
  // Jobs queued on the pool and not yet returned: they still use this object.
  std::atomic<int> mQueuedJobs{0};
};
