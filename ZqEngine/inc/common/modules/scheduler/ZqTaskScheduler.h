#pragma once

#include <core/module/ZqEngineModule.h>
#include <core/task/ScheduledTaskRunner.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ScheduledTask;
class ZqTimer;

// The task scheduler: runs scheduled tasks at their time while it is installed, checking once a
// second, on the Internal pool. A failing task is logged and runs again at its next time. It fills
// the ScheduledTaskRunner role.
class ZqTaskScheduler : public ZqEngineModule, public ScheduledTaskRunner {
 public:
  static constexpr const char* kModuleId = "com.brellix.scheduler.ZqTaskScheduler";

  ZqTaskScheduler();
  ~ZqTaskScheduler() override;

  void OnModuleInstall(ZqEngine& engine) override;
  // Stops running tasks; waits for one in progress.
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleRoles() override;

  void AddScheduledTask(std::shared_ptr<ScheduledTask> task) override;

  // Runs the tasks whose time has come (the once-a-second check).
  void RunDueTasks();

 private:
  std::mutex mTasksLock;
  std::vector<std::shared_ptr<ScheduledTask>> mTasks;
  std::unique_ptr<ZqTimer> mTimer;
};
