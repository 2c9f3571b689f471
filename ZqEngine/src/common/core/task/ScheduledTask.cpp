#include <core/task/ScheduledTask.h>

#include <stdexcept>

namespace {

double IntervalSeconds(ScheduledTask::TaskRepeat repeat) {
  switch (repeat) {
    case ScheduledTask::kWeekly:
      return 7 * 24 * 3600.0;
    case ScheduledTask::kDaily:
      return 24 * 3600.0;
    case ScheduledTask::kEveryMinute:
      return 60.0;
  }
  throw std::invalid_argument("ScheduledTask: unknown repeat " + std::to_string(static_cast<int>(repeat)));
}

}  // namespace

ScheduledTask::ScheduledTask(std::string name, double startDelaySeconds, TaskRepeat repeat)
    : mName(std::move(name)), mRepeat(repeat) {
  if (!(startDelaySeconds >= 0)) {
    throw std::invalid_argument("ScheduledTask: negative start delay for " + mName);
  }
  IntervalSeconds(repeat);
  mNextRunTime = ZqTimestamp::Now() + startDelaySeconds;
}

void ScheduledTask::ScheduleNextRun(ZqTimestamp now) {
  const double interval = IntervalSeconds(mRepeat);
  while (!(now < mNextRunTime)) {
    mNextRunTime = mNextRunTime + interval;
  }
}
