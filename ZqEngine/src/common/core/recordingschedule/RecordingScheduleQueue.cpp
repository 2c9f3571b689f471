#include <core/recordingschedule/RecordingScheduleQueue.h>

#include <algorithm>
#include <utility>

namespace {

constexpr long long kDay = 86'400'000'000'000LL;
// The timer waits on the steady clock; its expiry at a window's end may read a wall clock a
// little short of that end. Such a window has ended all the same.
constexpr long long kEndSlack = 1'000'000'000LL;

void SortByStart(std::vector<RecordingSchedule>& schedules) {
  std::stable_sort(schedules.begin(), schedules.end(), [](const RecordingSchedule& a, const RecordingSchedule& b) {
    return a.start.GetNanoSeconds() < b.start.GetNanoSeconds();
  });
}

}  // namespace

RecordingScheduleQueue::RecordingScheduleQueue(const StreamGroupSourceIdentifier& source,
                                               RecordingTriggerManager& triggers, std::unique_ptr<TimedExecutor> timer,
                                               std::function<void(const std::vector<std::string>&)> onDone)
    : mOnDone(std::move(onDone)), mTrigger(source, triggers, std::move(timer), [this] { HandleScheduleDone(); }) {}

void RecordingScheduleQueue::AddSchedule(RecordingSchedule schedule) {
  mSchedules.push_back(std::move(schedule));
  SortByStart(mSchedules);
  UpdateTrigger();
}

bool RecordingScheduleQueue::RemoveSchedule(const std::string& identifier) {
  const auto found = std::find_if(mSchedules.begin(), mSchedules.end(),
                                  [&](const RecordingSchedule& schedule) { return schedule.identifier == identifier; });
  if (found == mSchedules.end()) return false;
  mSchedules.erase(found);
  UpdateTrigger();
  return true;
}

void RecordingScheduleQueue::UpdateTrigger() {
  if (mSchedules.empty()) {
    mTrigger.StopTimer();
    return;
  }
  const RecordingSchedule& first = mSchedules.front();
  long long end = first.end.GetNanoSeconds();
  for (const RecordingSchedule& schedule : mSchedules) {
    if (schedule.start.GetNanoSeconds() < first.end.GetNanoSeconds()) {
      end = std::max(end, schedule.end.GetNanoSeconds());
    }
  }
  // Copies: the trigger may call back into this queue before SetSchedule returns.
  const ZqTimestamp start = first.start;
  const std::string name = first.name;
  mTrigger.SetSchedule(start, ZqTimestamp(end), name);
}

void RecordingScheduleQueue::HandleScheduleDone() {
  const long long now = ZqTimestamp::Now().GetNanoSeconds() + kEndSlack;
  std::vector<std::string> dropped;
  std::vector<RecordingSchedule> kept;
  for (RecordingSchedule& schedule : mSchedules) {
    if (schedule.end.GetNanoSeconds() > now) {
      kept.push_back(std::move(schedule));
    } else if (schedule.repeatsDaily) {
      const long long days = (now - schedule.end.GetNanoSeconds()) / kDay + 1;
      schedule.start = ZqTimestamp(schedule.start.GetNanoSeconds() + days * kDay);
      schedule.end = ZqTimestamp(schedule.end.GetNanoSeconds() + days * kDay);
      kept.push_back(std::move(schedule));
    } else {
      dropped.push_back(schedule.identifier);
    }
  }
  mSchedules = std::move(kept);
  SortByStart(mSchedules);
  if (!dropped.empty() && mOnDone) mOnDone(dropped);
  UpdateTrigger();
}
