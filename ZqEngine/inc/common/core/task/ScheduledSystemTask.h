#pragma once

#include <core/task/ScheduledTask.h>

#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <mutex>
#include <string>

// The system's own instant task ("com.brellix.tasks.ScheduledSystemTask"): it calls a function of
// the system (the daily index rebuild, database cleanups) at its start and is always valid.
class ScheduledSystemTask : public ScheduledTask {
 public:
  static constexpr const char* kTypeId = "com.brellix.tasks.ScheduledSystemTask";

  // Starts startDelaySeconds from now (rounded to the nanosecond, halves away from zero). A
  // negative or not-a-number delay throws std::invalid_argument "ScheduledSystemTask::
  // ScheduledSystemTask(std::string, std::function<void ()>, double, ScheduledTask::TaskRepeat)
  // start delay cannot be negative.".
  ScheduledSystemTask(std::string name, std::function<void()> function, double startDelaySeconds, TaskRepeat repeat);

  std::string GetTypeId() const override { return kTypeId; }
  int GetTaskType() const override { return TaskTypeInstant; }
  // The scheduler moves a repeating task on while others read its start: both take mTimeMutex.
  ZqTimeRange GetTimeRange() const override;
  void SetTimeRange(const ZqTimeRange& range) override;
  bool IsValid() const override { return true; }
  bool IsSystemTask() const override { return true; }
  // Calls the function (an empty one throws std::bad_function_call); any action but
  // TaskActionInstant throws std::runtime_error "virtual void ScheduledSystemTask::RunTask(
  // ScheduledTask::TaskAction) action == ScheduledTask::TaskActionInstant assertion failed. ".
  void RunTask(TaskAction action) override;
  // "name", "type", "taskType", "systemTask", "repeats", "start", in this order.
  ZqKeyValueList AsList() const override;

 private:
  std::function<void()> mSystemFunction;
  mutable std::mutex mTimeMutex;
  ZqTimestamp mStartTime;
};
