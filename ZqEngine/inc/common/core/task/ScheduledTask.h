#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <string>

// A job that the task scheduler runs at its time and then again after its repeat interval.
class ScheduledTask {
 public:
  enum TaskRepeat : int {
    kWeekly = 1,
    kDaily = 2,
    kEveryMinute = 3,
  };

  // The first run comes startDelaySeconds after construction; a negative delay throws
  // std::invalid_argument.
  ScheduledTask(std::string name, double startDelaySeconds, TaskRepeat repeat);
  virtual ~ScheduledTask() = default;

  const std::string& GetName() const { return mName; }
  TaskRepeat GetRepeat() const { return mRepeat; }
  ZqTimestamp GetNextRunTime() const { return mNextRunTime; }
  // Moves the next run on by whole repeat intervals until it lies after `now`.
  void ScheduleNextRun(ZqTimestamp now);

  virtual void Run() = 0;

 private:
  std::string mName;
  TaskRepeat mRepeat;
  ZqTimestamp mNextRunTime;
};
