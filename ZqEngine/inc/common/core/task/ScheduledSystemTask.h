#pragma once

#include <core/task/ScheduledTask.h>

#include <functional>
#include <string>

// A scheduled task that runs a function of the system (database cleanups and the like).
class ScheduledSystemTask : public ScheduledTask {
 public:
  ScheduledSystemTask(std::string name, std::function<void()> job, double startDelaySeconds, TaskRepeat repeat);

  void Run() override;

 private:
  std::function<void()> mJob;
};
