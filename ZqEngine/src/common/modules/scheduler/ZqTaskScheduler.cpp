#include <modules/scheduler/ZqTaskScheduler.h>

#include <core/task/ScheduledTask.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqTimer.h>

#include <exception>

ZqTaskScheduler::ZqTaskScheduler() = default;

ZqTaskScheduler::~ZqTaskScheduler() = default;

void ZqTaskScheduler::OnModuleInstall(ZqEngine& /*engine*/) {
  mTimer = std::make_unique<ZqTimer>(
      ZqTimeInterval::Seconds(1.0), [this] { RunDueTasks(); }, true);
}

void ZqTaskScheduler::OnModuleRemove() { mTimer.reset(); }

std::string ZqTaskScheduler::GetModuleId() { return kModuleId; }

std::string ZqTaskScheduler::GetModuleName() { return "Task scheduler"; }

std::list<std::string> ZqTaskScheduler::GetModuleRoles() { return {ScheduledTaskRunner::kRoleId}; }

void ZqTaskScheduler::AddScheduledTask(std::shared_ptr<ScheduledTask> task) {
  std::lock_guard<std::mutex> lock(mTasksLock);
  mTasks.push_back(std::move(task));
}

void ZqTaskScheduler::RunDueTasks() {
  const ZqTimestamp now = ZqTimestamp::Now();
  std::vector<std::shared_ptr<ScheduledTask>> due;
  {
    std::lock_guard<std::mutex> lock(mTasksLock);
    for (const std::shared_ptr<ScheduledTask>& task : mTasks) {
      if (!(now < task->GetNextRunTime())) {
        task->ScheduleNextRun(now);
        due.push_back(task);
      }
    }
  }
  for (const std::shared_ptr<ScheduledTask>& task : due) {
    try {
      task->Run();
    } catch (const std::exception& error) {
      ZqPrintError("Scheduled task %s failed: %s", task->GetName().c_str(), error.what());
    }
  }
}
