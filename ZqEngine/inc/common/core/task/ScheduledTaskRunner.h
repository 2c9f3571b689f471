#pragma once

#include <memory>

class ScheduledTask;

// Runs scheduled tasks at their time; a role, filled by the task scheduler module.
class ScheduledTaskRunner {
 public:
  static constexpr const char* kRoleId = "com.brellix.scheduler.ScheduledTaskRunner";

  virtual ~ScheduledTaskRunner() = default;

  // Keeps the task and runs it at its next run time, then again after each repeat interval.
  virtual void AddScheduledTask(std::shared_ptr<ScheduledTask> task) = 0;
};
