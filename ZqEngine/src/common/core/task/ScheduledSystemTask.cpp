/*
 * Runs a callable of its own at a single instant: the base class is given an empty function, and
 * the time range reported to the scheduling code starts and ends at the same moment. A mutex
 * guards that moment, so it can be read and moved from different threads. The key-value
 * description is built through the getters and so takes the same lock.
 */
#include <core/task/ScheduledSystemTask.h>

#include <cmath>
#include <stdexcept>
#include <utility>

ScheduledSystemTask::ScheduledSystemTask(std::string name, std::function<void()> function, double startDelaySeconds,
                                         TaskRepeat repeat)
    : ScheduledTask(std::move(name), {}, repeat), mSystemFunction(std::move(function)) {
  // Written as a negated comparison so that NaN is refused along with negative delays.
  if (!(startDelaySeconds >= 0.0)) {
    throw std::invalid_argument(
        "ScheduledSystemTask::ScheduledSystemTask(std::string, std::function<void ()>, double, "
        "ScheduledTask::TaskRepeat) start delay cannot be negative.");
  }
  mStartTime = ZqTimestamp::Now() + startDelaySeconds;
}

ZqTimeRange ScheduledSystemTask::GetTimeRange() const {
  std::lock_guard<std::mutex> lock(mTimeMutex);
  return ZqTimeRange(mStartTime, mStartTime);
}

void ScheduledSystemTask::SetTimeRange(const ZqTimeRange& range) {
  std::lock_guard<std::mutex> lock(mTimeMutex);
  // The end is dropped: a range from 10 to 20 reads back as 10 to 10.
  mStartTime = range.GetStart();
}

void ScheduledSystemTask::RunTask(TaskAction action) {
  if (action != TaskActionInstant) {
    throw std::runtime_error(
        "virtual void ScheduledSystemTask::RunTask(ScheduledTask::TaskAction) action == "
        "ScheduledTask::TaskActionInstant assertion failed. ");
  }
  mSystemFunction();
}

ZqKeyValueList ScheduledSystemTask::AsList() const {
  return ZqKeyValueList{{"name", GetName()},
                        {"type", GetTypeId()},
                        {"taskType", GetTaskType()},
                        {"systemTask", IsSystemTask()},
                        {"repeats", static_cast<int>(GetRepeat())},
                        {"start", GetTimeRange().GetStart()}};
}
