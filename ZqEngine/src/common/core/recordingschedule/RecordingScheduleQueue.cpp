#include <core/recordingschedule/RecordingScheduleQueue.h>

#include <core/recordingschedule/ScheduledRecordingUtils.h>
#include <zqf/thread/AsioTimer.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

constexpr long long kDay = 86'400'000'000'000LL;
// The trigger's timer waits on the steady clock: its expiry at a window's end may read a wall
// clock a little short of that end. Such a window has ended all the same.
constexpr long long kEndSlack = 1'000'000'000LL;

long long DayOf(long long nanoseconds) {
  long long day = nanoseconds / kDay;
  if (nanoseconds % kDay < 0) --day;
  return day;
}

// The occurrence of a recurring schedule to wait for (see the class comment).
QueuedRecordingSchedule NextOccurrence(QueuedRecordingSchedule schedule) {
  if (schedule.repeatedWeekdays.empty()) return schedule;
  const long long nowNanoseconds = ZqTimestamp::Now().GetNanoSeconds();
  const long long today = DayOf(nowNanoseconds);
  const long long start = schedule.startTime.GetNanoSeconds();
  const long long end = schedule.endTime.GetNanoSeconds();
  // The window placed on today, then on to the first day of the set whose occurrence is ahead.
  const long long shift = today - DayOf(start);
  const ZqTimestamp todaysEnd(end + shift * kDay - kEndSlack);
  const int days = ScheduledRecordingUtils::GetNumberOfDaysUntilNextSchedule(
      ScheduledRecordingUtils::GetToday(std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>(
          std::chrono::microseconds(nowNanoseconds / 1000))),
      schedule.repeatedWeekdays, todaysEnd);
  schedule.startTime = ZqTimestamp(start + (shift + days) * kDay);
  schedule.endTime = ZqTimestamp(end + (shift + days) * kDay);
  return schedule;
}

}  // namespace

RecordingScheduleQueue::RecordingScheduleQueue(
    const std::shared_ptr<RecordingTriggerManager>& triggerManager, std::unique_ptr<TimedExecutor> timer,
    const StreamGroupSourceIdentifier& source,
    std::function<void(std::vector<RecordingScheduleIdentifier>)> onSchedulesExpired)
    : trigger(source, *triggerManager, std::move(timer), [this] { HandleScheduleDone(); }),
      onSchedulesExpired(std::move(onSchedulesExpired)) {}

void RecordingScheduleQueue::AddSchedule(const QueuedRecordingSchedule& schedule) {
  const bool held = std::any_of(schedules.begin(), schedules.end(), [&](const QueuedRecordingSchedule& entry) {
    return entry.scheduleIdentifier == schedule.scheduleIdentifier;
  });
  if (held) return;
  QueuedRecordingSchedule moved = NextOccurrence(schedule);
  const auto at = std::lower_bound(schedules.begin(), schedules.end(), moved,
                                   [](const QueuedRecordingSchedule& entry, const QueuedRecordingSchedule& added) {
                                     return entry.startTime.GetNanoSeconds() < added.startTime.GetNanoSeconds();
                                   });
  schedules.insert(at, std::move(moved));
  UpdateTrigger();
}

void RecordingScheduleQueue::RemoveSchedule(const RecordingScheduleIdentifier& identifier) {
  const auto found = std::find_if(schedules.begin(), schedules.end(), [&](const QueuedRecordingSchedule& entry) {
    return entry.scheduleIdentifier == identifier;
  });
  if (found == schedules.end()) return;
  schedules.erase(found);
  UpdateTrigger();
}

void RecordingScheduleQueue::UpdateTrigger() {
  if (schedules.empty()) {
    trigger.StopTimer();
    return;
  }
  // Copies: the trigger may call back into this queue before SetSchedule returns.
  const ZqTimestamp reach = ScheduledRecordingUtils::GetLastEndTimeOfOverlappingSchedules(schedules);
  const ZqTimestamp start = schedules.front().startTime;
  const std::string name = schedules.front().scheduleIdentifier.value;
  trigger.SetSchedule(start, reach, name);
}

void RecordingScheduleQueue::HandleScheduleDone() {
  const long long now = ZqTimestamp::Now().GetNanoSeconds() + kEndSlack;
  std::vector<QueuedRecordingSchedule> kept;
  std::vector<QueuedRecordingSchedule> recurring;
  std::vector<RecordingScheduleIdentifier> expired;
  for (QueuedRecordingSchedule& schedule : schedules) {
    if (!(schedule.endTime.GetNanoSeconds() < now)) {
      kept.push_back(std::move(schedule));
    } else if (!schedule.repeatedWeekdays.empty()) {
      recurring.push_back(std::move(schedule));
    } else {
      expired.push_back(schedule.scheduleIdentifier);
    }
  }
  schedules = std::move(kept);
  if (!expired.empty() && onSchedulesExpired) onSchedulesExpired(expired);
  if (recurring.empty()) {
    UpdateTrigger();
    return;
  }
  for (const QueuedRecordingSchedule& schedule : recurring) AddSchedule(schedule);
}

RecordingScheduleQueueManager::RecordingScheduleQueueManager(std::shared_ptr<RecordingTriggerManager> triggerManager,
                                                             boost::asio::io_context& ioContext,
                                                             ExpiredCallback onSchedulesExpired)
    : triggerManager(std::move(triggerManager)),
      ioContext(ioContext),
      onSchedulesExpired(std::move(onSchedulesExpired)) {
  if (!this->triggerManager) throw std::invalid_argument("RecordingTriggerManager is nullptr");
}

void RecordingScheduleQueueManager::AddScheduleForSource(const StreamGroupSourceIdentifier& source,
                                                         const QueuedRecordingSchedule& schedule) {
  auto found = queues.find(source);
  if (found == queues.end()) {
    found = queues
                .emplace(std::piecewise_construct, std::forward_as_tuple(source),
                         std::forward_as_tuple(triggerManager, std::make_unique<AsioTimer>(ioContext), source,
                                               [this, source](std::vector<RecordingScheduleIdentifier> expired) {
                                                 if (onSchedulesExpired) onSchedulesExpired(source, std::move(expired));
                                               }))
                .first;
  }
  found->second.AddSchedule(schedule);
}

void RecordingScheduleQueueManager::RemoveScheduleForSource(const StreamGroupSourceIdentifier& source,
                                                            const RecordingScheduleIdentifier& identifier) {
  const auto found = queues.find(source);
  if (found != queues.end()) found->second.RemoveSchedule(identifier);
}

void RecordingScheduleQueueManager::RemoveExpiredSources(const std::vector<StreamGroupSourceIdentifier>& sources) {
  for (auto it = queues.begin(); it != queues.end();) {
    if (std::find(sources.begin(), sources.end(), it->first) == sources.end()) {
      it = queues.erase(it);
    } else {
      ++it;
    }
  }
}

void RecordingScheduleQueueManager::SourceBecameLive(const StreamGroupSourceIdentifier& source) {
  if (queues.count(source) != 0) triggerManager->AskAgainIfRecordingWanted(source);
}

const RecordingScheduleQueue* RecordingScheduleQueueManager::GetQueue(const StreamGroupSourceIdentifier& source) const {
  const auto found = queues.find(source);
  return found == queues.end() ? nullptr : &found->second;
}
