#pragma once

#include <zqf/time/ZqTimeRange.h>
#include <zqf/value/ZqKeyValueList.h>

#include <functional>
#include <memory>
#include <string>

// A task of the task scheduler: a name, a time range and a repeat rule. An instant task (type 0)
// runs once at its start; a task with a duration (type 1) is started at its start and stopped at
// its end. A repeating task then moves on to its next occurrence. The scheduler calls every
// operation under its own lock; a task keeps no lock of its own.
class ScheduledTask {
 public:
  enum TaskRepeat : int {
    TaskRepeatNone = 0,
    TaskRepeatWeekly = 1,       // 604,800 s
    TaskRepeatDaily = 2,        // 86,400 s
    TaskRepeatEveryMinute = 3,  // 60 s
  };
  enum TaskAction : int { TaskActionInstant = 0, TaskActionStart = 1, TaskActionStop = 2 };
  enum TaskType : int { TaskTypeInstant = 0, TaskTypeDuration = 1 };

  ScheduledTask(std::string name, std::function<void()> function, TaskRepeat repeat);
  virtual ~ScheduledTask();

  virtual std::string GetTypeId() const = 0;
  virtual int GetTaskType() const = 0;
  virtual ZqTimeRange GetTimeRange() const = 0;
  virtual void SetTimeRange(const ZqTimeRange& range) = 0;
  virtual bool IsValid() const = 0;
  virtual bool IsSystemTask() const = 0;
  virtual void SetRecurring(TaskRepeat repeat) { mRepeat = repeat; }
  virtual bool IsRecurring() const { return mRepeat != TaskRepeatNone; }
  // For a repeating task: start and end move by k periods, k = ceil((now - start) / period), so
  // that the start is the first time of the task's grid not before now (a task more than a period
  // ahead moves back). A task that does not repeat stays.
  virtual void UpdateToNextRecurrence();
  virtual void SetRunning(bool running) { mRunning = running; }
  virtual void RunTask(TaskAction action) = 0;
  virtual ZqKeyValueList AsList() const = 0;

  std::string GetName() const { return mName; }
  TaskRepeat GetRepeat() const { return mRepeat; }
  bool IsRunning() const { return mRunning; }
  // The period of a repeat rule in seconds; 0 for TaskRepeatNone and unknown values.
  static double PeriodSeconds(TaskRepeat repeat);
  // True when a starts before b.
  static bool SortByTimestart(const std::shared_ptr<ScheduledTask>& a, const std::shared_ptr<ScheduledTask>& b);

 protected:
  const std::function<void()>& GetFunction() const { return mFunction; }

 private:
  TaskRepeat mRepeat;
  std::string mName;
  std::function<void()> mFunction;
  bool mRunning = false;
};
