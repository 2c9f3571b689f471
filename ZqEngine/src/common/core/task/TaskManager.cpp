/*
 * Tracks pieces of background work from registration to removal. Work is either queued on a thread
 * pool or started by a function that reports its end through a callback; in both cases the task
 * enters the table first, leaves the running state through one compare-and-swap, and is then
 * removed unless it failed. The table has its own lock, and the manager's own signals are sent
 * after that lock is released. A shared change counter wakes the threads that wait, in the
 * destructor and before unloading, so that they ask their condition again.
 */
#include <core/task/TaskManager.h>

#include <zqf/text/ZqStringUtils.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/time/ZqTimeInterval.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>

using ManagedTask = TaskManager::ManagedTask;

// Says that something changed, not what. It is held by shared pointer, so a task or a finishing
// job can still announce a change when the manager is already gone.
class TaskManager::Changes {
 public:
  void Announce() {
    {
      std::lock_guard<std::mutex> lock(mLock);
      ++mCount;
    }
    mChanged.notify_all();
  }

  // Returns once `done` holds, asking it again after every change. `done` runs without this
  // lock: changes are announced under the manager's table lock, which `done` takes.
  void WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
      // The count is taken before asking, so a change that arrives while `done` runs makes the
      // wait below return at once instead of being missed.
      const uint64_t seen = mCount;
      lock.unlock();
      if (done()) {
        return;
      }
      lock.lock();
      mChanged.wait(lock, [this, seen] { return mCount != seen; });
    }
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  uint64_t mCount = 0;
};

// Without an owner there is no change counter, which is why the announcements test the pointer
// first.
ManagedTask::ManagedTask(TaskManager* owner, std::string id, std::string localizedName, TaskType type)
    : mChanges(owner != nullptr ? owner->mChanges : nullptr),
      mOwner(owner),
      mLocalizedName(std::move(localizedName)),
      mTaskType(type),
      mTaskId(std::move(id)) {
  mState = kTaskStateRunning;
}

double ManagedTask::GetProgress() const {
  std::lock_guard<std::mutex> lock(mProgressLock);
  return mProgress;
}

std::string ManagedTask::GetProgressMessage() const {
  std::lock_guard<std::mutex> lock(mProgressLock);
  return mProgressMessage;
}

double ManagedTask::GetRemainingTimeEstimateInSeconds() const {
  std::lock_guard<std::mutex> lock(mProgressLock);
  return mRemainingTimeEstimate;
}

// Ends a running task once. The first caller to swap the state away from running wins; later calls
// leave state and message alone and send no signal.
void ManagedTask::EndWithMessage(TaskState state, std::string message) {
  double progress = 0;
  {
    // Whoever sees the end state and then asks for the message gets the final one.
    std::lock_guard<std::mutex> lock(mProgressLock);
    int32_t expected = kTaskStateRunning;
    if (!mState.compare_exchange_strong(expected, state)) {
      return;
    }
    mProgressMessage = message;
    progress = mProgress;
  }
  if (mChanges) {
    mChanges->Announce();
  }
  // Sent with the progress lock released, so a slot can call the getters above without
  // deadlocking.
  mProgressSignal(progress, message);
}

void ManagedTask::Cancel(std::string message) { EndWithMessage(kTaskStateCancelled, std::move(message)); }

// Failure goes through EndWithMessage and stores the text. Success changes just the state: the
// last progress message stays, `message` is dropped and no progress signal is sent.
void ManagedTask::SetCompleted(bool success, std::string message) {
  if (!success) {
    EndWithMessage(kTaskStateFailed, std::move(message));
    return;
  }
  int32_t expected = kTaskStateRunning;
  if (mState.compare_exchange_strong(expected, kTaskStateCompleted) && mChanges) {
    mChanges->Announce();
  }
}

void ManagedTask::SetProgress(double progress, std::string text) {
  if (IsCancelled()) {
    return;
  }
  std::string message;
  {
    std::lock_guard<std::mutex> lock(mProgressLock);
    mProgress = progress;
    const ZqTimestamp now = ZqTimestamp::Now();
    // A default timestamp means the clock has not started. It starts at the first progress above
    // zero, so time spent at zero does not distort the estimate.
    if (progress > 0 && mStartTime == ZqTimestamp()) {
      mStartTime = now;
    }
    mProgressMessage = std::move(text);
    mProgressMessage += ' ';
    if (mStartTime != ZqTimestamp() && progress > 0) {
      const double elapsedSeconds = static_cast<double>((now - mStartTime).GetNanoSeconds()) * 1e-9;
      // Assumes a steady pace: 0.25 done after 10 seconds gives 0.75 * 10 / 0.25 = 30 seconds
      // left. The report that starts the clock has no elapsed time and gives 0.
      mRemainingTimeEstimate = (1 - progress) * elapsedSeconds / progress;
      mProgressMessage += '(';
      // The floor of 2 seconds is for the text; the stored estimate can be smaller.
      mProgressMessage += ZqTimeInterval::Seconds(std::max(mRemainingTimeEstimate, 2.0)).AsHumanFriendlyString();
      mProgressMessage += ')';
    }
    message = mProgressMessage;
  }
  mProgressSignal(progress, message);
}

ZqScopedConnection ManagedTask::ConnectToProgressSignal(std::function<void(double, std::string)> slot) {
  return ZqScopedConnection::Create(mProgressSignal.connect(std::move(slot)));
}

// Needs an owner that still exists, unlike the announcements, which work without one.
void ManagedTask::Delete() { mOwner->RemoveTask(mTaskId); }

// Pausing is an ending like the others: it succeeds from the running state alone, and the task
// leaves the table once its work returns.
void TaskManager::ResumableManagedTask::Pause(std::string message) {
  EndWithMessage(kTaskStatePaused, std::move(message));
}

TaskManager::TaskManager() : mChanges(std::make_shared<Changes>()) {}

// Queued jobs hold a raw pointer to the manager, so its members must outlive them.
TaskManager::~TaskManager() { WaitForJobs(); }

void TaskManager::WaitForJobs() const {
  mChanges->WaitUntil([this] { return mQueuedJobs.load() == 0; });
}

void TaskManager::OnModuleInstall(ZqEngine& /*engine*/) {}

void TaskManager::OnModuleRemove() {}

std::string TaskManager::GetModuleId() { return kModuleId; }

std::string TaskManager::GetModuleName() { return "Task manager"; }

void TaskManager::OnModulesWillBeUnLoaded() {
  // GetActiveTasks returns a copy, so removing entries inside the loop does not disturb the
  // iteration.
  for (const std::shared_ptr<ManagedTask>& task : GetActiveTasks()) {
    switch (task->GetTaskState()) {
      case ManagedTask::kTaskStateRunning:
        task->Cancel("Application quit");
        break;
      case ManagedTask::kTaskStateFailed:
        // A failed task stays in the table after its work has ended, so no runner is left to
        // remove it.
        RemoveTask(task->GetTaskId());
        break;
      default:
        break;
    }
  }
  // Until every cancelled or paused task's work has returned and its runner removed it.
  mChanges->WaitUntil([this] { return !HasActiveTasks(); });
  // A job that removed its task may still be announcing the change.
  WaitForJobs();
}

// Draws ids until one is not in the table. The id is not reserved here; it is taken when Register
// stores the task.
std::string TaskManager::NewTaskId() const {
  for (;;) {
    std::string id = ZqStringUtils::GenerateRandomString(16);
    std::lock_guard<std::mutex> lock(mTasksLock);
    if (mTasks.count(id) == 0) {
      return id;
    }
  }
}

// Must come before the work starts, so that a job which finishes at once finds its entry to
// remove.
void TaskManager::Register(const std::shared_ptr<ManagedTask>& task) {
  {
    std::lock_guard<std::mutex> lock(mTasksLock);
    mTasks[task->GetTaskId()] = task;
  }
  mChanges->Announce();
  mTaskAddedSignal(*task);
  mTasksChangedSignal(*this);
}

void TaskManager::EndTask(const std::shared_ptr<ManagedTask>& task, bool success, std::string message) {
  ManagedTask::TaskState state;
  {
    std::lock_guard<std::mutex> lock(mTasksLock);
    task->SetCompleted(success, std::move(message));
    // Read back because SetCompleted does nothing on a task already cancelled or paused; such a
    // task is removed even if its work reported a failure.
    state = task->GetTaskState();
  }
  if (state != ManagedTask::kTaskStateFailed) {
    RemoveTask(task->GetTaskId());
  }
}

void TaskManager::QueueWork(const std::shared_ptr<ManagedTask>& task, std::function<Outcome()> work) {
  // Counted before the hand-over, so WaitForJobs cannot see zero while a job is still queued.
  ++mQueuedJobs;
  auto job = [this, changes = mChanges, task, work = std::move(work)] {
    Outcome outcome;
    // A task whose work throws would stay running for ever and hold up the unloading.
    try {
      outcome = work();
    } catch (const std::exception& error) {
      outcome = {false, error.what()};
    } catch (...) {
      outcome = {false, "Unknown error"};
    }
    EndTask(task, outcome.first, std::move(outcome.second));
    // The last use of this object; the manager may be gone before the announcement.
    --mQueuedJobs;
    changes->Announce();
  };
  try {
    ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).RunFunction(std::move(job), "");
  } catch (const std::exception& error) {
    // The hand-over threw, so the count is taken back here. The task ends as failed and stays in
    // the table, and the caller gets the exception too.
    --mQueuedJobs;
    mChanges->Announce();
    EndTask(task, false, error.what());
    throw;
  }
}

// Returns as soon as the work is queued; the work itself runs on the pool and its return value is
// the outcome. The callables hold the task, so it lives while the work runs even if it was removed
// from the table.
std::shared_ptr<ManagedTask> TaskManager::RunSynchronousTask(std::string localizedName, ManagedTask::TaskType type,
                                                             SynchronousWork work) {
  auto task = std::make_shared<ManagedTask>(this, NewTaskId(), std::move(localizedName), type);
  Register(task);
  QueueWork(task, [task, work = std::move(work)] {
    return work([task](double progress, std::string text) { task->SetProgress(progress, std::move(text)); },
                [task] { return task->IsCancelled(); });
  });
  return task;
}

// Here the work also gets a way to ask whether it was paused. Pausing does not interrupt it: the
// work has to ask, and return by itself.
void TaskManager::RunSynchronousTask(std::string localizedName, ManagedTask::TaskType type, ResumableWork work) {
  auto task = std::make_shared<ResumableManagedTask>(this, NewTaskId(), std::move(localizedName), type);
  Register(task);
  QueueWork(task, [task, work = std::move(work)] {
    return work([task](double progress, std::string text) { task->SetProgress(progress, std::move(text)); },
                [task] { return task->IsCancelled(); }, [task] { return task->IsPaused(); });
  });
}

std::shared_ptr<ManagedTask> TaskManager::RunAsynchronousTask(std::string localizedName, ManagedTask::TaskType type,
                                                              AsynchronousStart start) {
  auto task = std::make_shared<ManagedTask>(this, NewTaskId(), std::move(localizedName), type);
  Register(task);
  // Completion goes by id, so a report for a task no longer in the table finds nothing to change.
  const std::string id = task->GetTaskId();
  try {
    // `start` runs on the calling thread. The completion callback holds a raw pointer to the
    // manager and must be called while that exists: these tasks are not counted in mQueuedJobs, so
    // WaitForJobs does not wait for them.
    start([task](double progress, std::string text) { task->SetProgress(progress, std::move(text)); },
          [task] { return task->IsCancelled(); },
          [this, id](bool success, std::string text) { TaskCompleted(success, std::move(text), id); });
  } catch (const std::exception& error) {
    TaskCompleted(false, error.what(), id);
    throw;
  }
  return task;
}

// An unknown id leaves `task` empty, and the changed signal is all that happens. A second report
// for a failed task cannot alter its state or message.
void TaskManager::TaskCompleted(bool success, std::string message, std::string id) {
  std::shared_ptr<ManagedTask> task;
  ManagedTask::TaskState state = ManagedTask::kTaskStateFailed;
  {
    std::lock_guard<std::mutex> lock(mTasksLock);
    auto found = mTasks.find(id);
    if (found != mTasks.end()) {
      task = found->second;
      task->SetCompleted(success, std::move(message));
      state = task->GetTaskState();
    }
  }
  mTasksChangedSignal(*this);
  if (task && state != ManagedTask::kTaskStateFailed) {
    RemoveTask(id);
  }
}

// An unknown id is allowed: nothing is announced to waiting threads, but the changed signal is
// still sent.
void TaskManager::RemoveTask(std::string id) {
  std::shared_ptr<ManagedTask> removed;
  {
    std::lock_guard<std::mutex> lock(mTasksLock);
    auto found = mTasks.find(id);
    if (found != mTasks.end()) {
      // Released outside the lock: the last reference may go with it.
      removed = std::move(found->second);
      mTasks.erase(found);
    }
  }
  if (removed) {
    mChanges->Announce();
  }
  mTasksChangedSignal(*this);
}

// Copies the matching shared pointers, so callers can walk the result without the lock. `select`
// runs under the table lock and must not call a manager method that takes it.
template <typename Select>
std::vector<std::shared_ptr<ManagedTask>> TaskManager::Collect(Select select) const {
  std::vector<std::shared_ptr<ManagedTask>> tasks;
  std::lock_guard<std::mutex> lock(mTasksLock);
  for (const auto& [id, task] : mTasks) {
    if (select(*task)) {
      tasks.push_back(task);
    }
  }
  return tasks;
}

// Failed, cancelled and paused tasks count as active: they are still in the table and, unless
// failed, their work may not have returned yet.
std::vector<std::shared_ptr<ManagedTask>> TaskManager::GetActiveTasks() const {
  return Collect([](const ManagedTask& task) {
    const ManagedTask::TaskState state = task.GetTaskState();
    return state != ManagedTask::kTaskStateCreated && state != ManagedTask::kTaskStateCompleted;
  });
}

std::vector<std::shared_ptr<ManagedTask>> TaskManager::GetRunningTasks() const {
  return Collect([](const ManagedTask& task) { return task.GetTaskState() == ManagedTask::kTaskStateRunning; });
}

std::vector<std::shared_ptr<TaskManager::ResumableManagedTask>> TaskManager::GetResumableTasks() const {
  std::vector<std::shared_ptr<ResumableManagedTask>> resumable;
  for (const std::shared_ptr<ManagedTask>& task : Collect([](const ManagedTask& task) {
         return dynamic_cast<const ResumableManagedTask*>(&task) != nullptr &&
                task.GetTaskState() != ManagedTask::kTaskStateFailed;
       })) {
    // The filter has already proved the type, so the static cast is enough.
    resumable.push_back(std::static_pointer_cast<ResumableManagedTask>(task));
  }
  return resumable;
}

bool TaskManager::HasFailedTasks() const {
  return !Collect([](const ManagedTask& task) { return task.GetTaskState() == ManagedTask::kTaskStateFailed; }).empty();
}
