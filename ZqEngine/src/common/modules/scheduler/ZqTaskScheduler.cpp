#include <modules/scheduler/ZqTaskScheduler.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

constexpr const char* kThreadSignature = "void ZqTaskScheduler::SchedulerThread()";

double SecondsBetween(const ZqTimestamp& later, const ZqTimestamp& earlier) {
  return static_cast<double>((later - earlier).GetNanoSeconds()) * 1e-9;
}

}  // namespace

std::list<std::string> ZqTaskSchedulerHelper::GetModuleDependencies() {
  // The storage module's id: the scheduler lies below the storage module and cannot name its class.
  return {"com.brellix.storage.StorageModule"};
}

ZqTaskScheduler::ZqTaskScheduler()
    : mThread(std::make_unique<ZqThread>([this] { SchedulerThread(); }, "ZqTaskScheduler thread",
                                         ZqThreadPoolType::Internal)),
      mWaitCondition(std::make_unique<ZqWaitCondition>()) {}

ZqTaskScheduler::~ZqTaskScheduler() {
  StopScheduler();
  mThread->Join();
}

void ZqTaskScheduler::OnModuleInstall(ZqEngine& engine) { mEngine = &engine; }

void ZqTaskScheduler::OnModuleRemove() {}

std::string ZqTaskScheduler::GetModuleId() { return kModuleId; }

std::string ZqTaskScheduler::GetModuleName() { return "Task Scheduler"; }

std::list<std::string> ZqTaskScheduler::GetModuleDependencies() {
  return ZqTaskSchedulerHelper::GetModuleDependencies();
}

std::list<std::string> ZqTaskScheduler::GetModuleRoles() { return {ScheduledTaskRunner::kRoleId}; }

void ZqTaskScheduler::OnModulesLoaded() {
  try {
    ZqKeyValueAtomicStore().Erase(kStorageName);
  } catch (const std::exception& error) {
    ZqPrintError("ZqTaskScheduler: the stored schedule %s could not be erased: %s", kStorageName, error.what());
  }
  UpdateList();
  UpdateStatus();
  mSchedulerActive = true;
  StartLoop();
}

void ZqTaskScheduler::OnModulesWillBeUnLoaded() {
  UpdateList();
  UpdateStatus();
  mSchedulerActive = false;
  StopScheduler();
}

void ZqTaskScheduler::AddScheduledTask(std::shared_ptr<ScheduledTask> task) {
  if (!task) throw std::invalid_argument("ZqTaskScheduler::AddScheduledTask: no task");
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mTasks.push_back(std::move(task));
  }
  ScheduleUpdated();
}

void ZqTaskScheduler::RemoveScheduledTask(const std::shared_ptr<ScheduledTask>& task) {
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const auto found = std::find(mTasks.begin(), mTasks.end(), task);
    if (found != mTasks.end()) {
      mTasks.erase(found);
      if (task && task == mCurrentTask) {
        try {
          StopTask();
        } catch (const std::exception& error) {
          ZqPrintError("ZqTaskScheduler: stopping task '%s' failed: %s", task->GetName().c_str(), error.what());
        }
        mCurrentTask.reset();
      }
    }
  }
  ScheduleUpdated();
}

void ZqTaskScheduler::ScheduleUpdated() {
  SortSchedule();
  UpdateStatus();
  if (mSchedulerActive) StartLoop();
}

void ZqTaskScheduler::UpdateList() {
  std::vector<std::shared_ptr<ScheduledTask>> past;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (const auto& task : mTasks) task->UpdateToNextRecurrence();
    for (const auto& task : mTasks) {
      if (IsInThePast(*task)) past.push_back(task);
    }
  }
  for (const auto& task : past) RemoveScheduledTask(task);
}

void ZqTaskScheduler::UpdateStatus() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const bool anyValid = std::any_of(mTasks.begin(), mTasks.end(), [](const auto& task) { return task->IsValid(); });
  const bool overlapping = HasOverlappingTasks();
  if (mTasks.empty()) {
    mStatus = "Task schedule is empty";
  } else if (!overlapping && anyValid) {
    // While active the loop writes its own texts.
    if (!mSchedulerActive) mStatus = "Scheduler not started";
  } else if (anyValid) {
    mStatus = overlapping ? "Error: The schedule has overlapping tasks." : "Task schedule contains errors";
  } else {
    mStatus = "Task schedule contains errors";
  }
}

std::string ZqTaskScheduler::GetStatus() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mStatus;
}

void ZqTaskScheduler::SetSchedulerActive(bool active) {
  UpdateList();
  UpdateStatus();
  mSchedulerActive = active;
  if (active) StartLoop();
}

void ZqTaskScheduler::StartScheduler() { StartLoop(); }

void ZqTaskScheduler::StopScheduler() {
  std::lock_guard<std::mutex> lock(mThreadMutex);
  if (!mThreadRunning) return;
  {
    std::unique_lock<std::mutex> wait(mWaitCondition->GetMutex());
    mThreadRunning = false;
    mWaitCondition->BroadcastAndDisableWaiting(wait);
  }
  mThread->Join();
}

void ZqTaskScheduler::StartLoop() {
  // The loop itself calls here when its work changes the schedule; it re-reads it anyway.
  if (mThread->IsThisThread()) return;
  std::lock_guard<std::mutex> lock(mThreadMutex);
  if (mThreadRunning) {
    WakeLoop();
    return;
  }
  // A loop that ended by itself.
  mThread->Join();
  mWaitCondition->EnableWaiting();
  mScheduleChanged = false;
  mThreadRunning = true;
  mThread->Start();
}

void ZqTaskScheduler::WakeLoop() {
  std::unique_lock<std::mutex> lock(mWaitCondition->GetMutex());
  mScheduleChanged = true;
  mWaitCondition->Signal(lock);
}

void ZqTaskScheduler::Sleep(double seconds) {
  // Microseconds, truncated toward zero; no wait for a time that has come.
  const auto microseconds = static_cast<long long>(seconds * 1e6);
  std::unique_lock<std::mutex> lock(mWaitCondition->GetMutex());
  if (microseconds <= 0 || mScheduleChanged || !mThreadRunning) return;
  mWaitCondition->Wait(microseconds, lock);
}

bool ZqTaskScheduler::ScheduleValid() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (HasOverlappingTasks()) return false;
  return std::any_of(mTasks.begin(), mTasks.end(), [](const auto& task) { return task->IsValid(); });
}

bool ZqTaskScheduler::HasOverlappingTasks() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (const auto& a : mTasks) {
    for (const auto& b : mTasks) {
      if (OverlapsWith(a, b)) return true;
    }
  }
  return false;
}

bool ZqTaskScheduler::HasInvalidTasks() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mTasks.empty() || std::none_of(mTasks.begin(), mTasks.end(), [](const auto& task) { return task->IsValid(); });
}

bool ZqTaskScheduler::OverlapsWith(const std::shared_ptr<ScheduledTask>& a, const std::shared_ptr<ScheduledTask>& b) {
  const ZqTimeRange A = a->GetTimeRange();
  const ZqTimeRange B = b->GetTimeRange();
  return (A.GetStart() < B.GetStart() && B.GetStart() < A.GetEnd()) ||
         (A.GetStart() < B.GetEnd() && B.GetEnd() < A.GetEnd()) ||
         (A.GetStart() < B.GetStart() && B.GetEnd() < A.GetEnd()) ||
         (B.GetStart() < A.GetStart() && A.GetEnd() < B.GetEnd());
}

std::shared_ptr<ScheduledTask> ZqTaskScheduler::GetNextTask() const {
  if (!mSchedulerActive) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const ZqTimestamp now = ZqTimestamp::Now();
  std::shared_ptr<ScheduledTask> next;
  for (const auto& task : mTasks) {
    const bool eligible = task->GetTaskType() == ScheduledTask::TaskTypeInstant || now < task->GetTimeRange().GetEnd();
    if (eligible && (!next || task->GetTimeRange().GetStart() < next->GetTimeRange().GetStart())) next = task;
  }
  return next;
}

void ZqTaskScheduler::StartTask() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!mCurrentTask || mCurrentTask->GetTaskType() != ScheduledTask::TaskTypeDuration) {
    throw std::runtime_error("void ZqTaskScheduler::StartTask(): Invalid value");
  }
  mCurrentTask->RunTask(ScheduledTask::TaskActionStart);
}

void ZqTaskScheduler::StopTask() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!mCurrentTask || mCurrentTask->GetTaskType() != ScheduledTask::TaskTypeDuration) {
    throw std::runtime_error("void ZqTaskScheduler::StopTask(): Invalid value");
  }
  mCurrentTask->RunTask(ScheduledTask::TaskActionStop);
}

void ZqTaskScheduler::SortSchedule() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::sort(mTasks.begin(), mTasks.end(), ScheduledTask::SortByTimestart);
}

std::vector<std::shared_ptr<ScheduledTask>> ZqTaskScheduler::GetTasks() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mTasks;
}

double ZqTaskScheduler::SecondsUntilStart(const ScheduledTask& task) {
  return SecondsBetween(task.GetTimeRange().GetStart(), ZqTimestamp::Now());
}

double ZqTaskScheduler::SecondsUntilEnd(const ScheduledTask& task) {
  if (task.GetTaskType() == ScheduledTask::TaskTypeInstant) return 1'000'000.0;
  return SecondsBetween(task.GetTimeRange().GetEnd(), ZqTimestamp::Now());
}

bool ZqTaskScheduler::IsInThePast(const ScheduledTask& task) {
  return SecondsBetween(ZqTimestamp::Now(), task.GetTimeRange().GetEnd()) >= 0.0;
}

std::string ZqTaskScheduler::GetStartTimeAsString(const ScheduledTask& task) {
  return task.GetTimeRange().GetStart().GetFormattedString(0, false, false);
}

std::string ZqTaskScheduler::GetEndTimeAsString(const ScheduledTask& task) {
  if (task.GetTaskType() == ScheduledTask::TaskTypeInstant) return "Instant";
  return task.GetTimeRange().GetEnd().GetFormattedString(9, false, false);
}

void ZqTaskScheduler::FinishTask(const std::shared_ptr<ScheduledTask>& task) {
  if (task->IsRecurring()) {
    task->UpdateToNextRecurrence();
  } else {
    RemoveScheduledTask(task);
  }
}

void ZqTaskScheduler::RunDueTask(const std::shared_ptr<ScheduledTask>& task) {
  switch (task->GetTaskType()) {
    case ScheduledTask::TaskTypeDuration:
      mCurrentTask = task;
      try {
        StartTask();
      } catch (const std::exception& error) {
        ZqPrintError("ZqTaskScheduler: task '%s' failed to start: %s", task->GetName().c_str(), error.what());
        mCurrentTask.reset();
        FinishTask(task);
        return;
      }
      mStatus = "Currently running task. Task ends at " + GetEndTimeAsString(*task);
      task->SetRunning(true);
      return;
    case ScheduledTask::TaskTypeInstant:
      try {
        task->RunTask(ScheduledTask::TaskActionInstant);
      } catch (const std::exception& error) {
        ZqPrintError("ZqTaskScheduler: task '%s' failed: %s", task->GetName().c_str(), error.what());
      } catch (...) {
        ZqPrintError("ZqTaskScheduler: task '%s' failed with an unknown exception", task->GetName().c_str());
      }
      FinishTask(task);
      return;
    default:
      return;
  }
}

void ZqTaskScheduler::SchedulerThread() {
  while (mThreadRunning) {
    mScheduleChanged = false;
    std::shared_ptr<ScheduledTask> running;
    double untilEnd = 0.0;
    bool valid = false;
    {
      std::lock_guard<std::recursive_mutex> lock(mMutex);
      running = mCurrentTask;
      if (running) {
        valid = running->IsValid();
        untilEnd = SecondsUntilEnd(*running);
      }
    }
    if (running) {
      if (valid) Sleep(untilEnd);
      {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        if (!mScheduleChanged && mThreadRunning && mCurrentTask &&
            (IsInThePast(*mCurrentTask) || !mCurrentTask->IsValid())) {
          const std::shared_ptr<ScheduledTask> task = mCurrentTask;
          try {
            StopTask();
          } catch (const std::exception& error) {
            ZqPrintError("ZqTaskScheduler: task '%s' failed to stop: %s", task->GetName().c_str(), error.what());
          }
          task->SetRunning(false);
          mCurrentTask.reset();
          FinishTask(task);
        }
      }
      ScheduleUpdated();
      continue;
    }
    std::shared_ptr<ScheduledTask> next;
    double untilStart = 0.0;
    {
      // The decision to end is taken under the lock in which tasks are added, so that a task added
      // meanwhile either is seen here or finds the loop ended and starts it again. The task's
      // times are read under it too: the list's update moves a repeating task on.
      std::lock_guard<std::recursive_mutex> lock(mMutex);
      next = GetNextTask();
      if (!next) {
        mThreadRunning = false;
      } else {
        mStatus = "Next task '" + next->GetName() + "' starts at " + GetStartTimeAsString(*next);
        untilStart = SecondsUntilStart(*next);
      }
    }
    if (!next) {
      ZqPrintMessage("%s Nothing more to do, exiting.", kThreadSignature);
      break;
    }
    Sleep(untilStart);
    {
      std::lock_guard<std::recursive_mutex> lock(mMutex);
      if (!mScheduleChanged && mThreadRunning) {
        const bool ready = next->GetTaskType() == ScheduledTask::TaskTypeInstant || SecondsUntilEnd(*next) > 0.0;
        // A task whose start still lies ahead (the sleep ended early) waits for the next cycle.
        if (ready && SecondsUntilStart(*next) <= 0.0) RunDueTask(next);
      }
    }
    ScheduleUpdated();
  }
  UpdateList();
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mStatus = mTasks.empty() ? "No scheduled recordings" : "Scheduler not started";
  }
  ZqPrintMessage("%s Scheduler stopped", kThreadSignature);
}
