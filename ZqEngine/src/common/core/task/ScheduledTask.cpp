/*
 * Holds what scheduled tasks share: a name, a callable, a repeat rule, and the arithmetic that
 * moves a repeating task's time range by whole periods.
 */
#include <core/task/ScheduledTask.h>

#include <zqf/time/ZqTimestamp.h>

#include <cmath>

ScheduledTask::ScheduledTask(std::string name, std::function<void()> function, TaskRepeat repeat)
    : mRepeat(repeat), mName(std::move(name)), mFunction(std::move(function)) {}

ScheduledTask::~ScheduledTask() = default;

double ScheduledTask::PeriodSeconds(TaskRepeat repeat) {
  switch (repeat) {
    case TaskRepeatWeekly:
      return 604'800.0;
    case TaskRepeatDaily:
      return 86'400.0;
    case TaskRepeatEveryMinute:
      return 60.0;
    case TaskRepeatNone:
      break;
  }
  return 0.0;
}

void ScheduledTask::UpdateToNextRecurrence() {
  const double period = PeriodSeconds(mRepeat);
  // Zero means no repetition; leaving here also keeps it from becoming a divisor.
  if (period <= 0.0) return;
  const ZqTimeRange range = GetTimeRange();
  const double behindSeconds = static_cast<double>((ZqTimestamp::Now() - range.GetStart()).GetNanoSeconds()) * 1e-9;
  // Whole periods keep the phase: 90 seconds behind with a period of 60 gives ceil(1.5) * 60 =
  // 120, so the start lands 30 seconds ahead.
  const double shift = std::ceil(behindSeconds / period) * period;
  SetTimeRange(ZqTimeRange(range.GetStart() + shift, range.GetEnd() + shift));
}

bool ScheduledTask::SortByTimestart(const std::shared_ptr<ScheduledTask>& a, const std::shared_ptr<ScheduledTask>& b) {
  return a->GetTimeRange().GetStart() < b->GetTimeRange().GetStart();
}
