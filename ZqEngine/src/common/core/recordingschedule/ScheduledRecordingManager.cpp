#include <core/recordingschedule/ScheduledRecordingManager.h>

#include <core/recordingschedule/ScheduledRecordingStoring.h>
#include <core/recordingschedule/ScheduledRecordingUtils.h>
#include <core/source/discovery/SourceDiscoveryHelper.h>
#include <core/source/query/SourceQueryResult.h>
#include <zqf/log/ZqLog.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace {

constexpr const char* kRunSignature = "void ScheduledRecordingManager::RunIoContext()";
constexpr long long kOneDay = 86'400'000'000'000LL;

QueuedRecordingSchedule Queued(const RecordingScheduleForSource& record) {
  return QueuedRecordingSchedule{record.scheduleIdentifier, record.schedule.startTime, record.schedule.endTime,
                                 record.schedule.repeatedWeekdays};
}

// An ended one-off schedule moved once by a day, however far back it ended.
RecordingScheduleForSource Shifted(RecordingScheduleForSource record) {
  if (ScheduledRecordingUtils::IsScheduleNonRecurringAndExpired(Queued(record))) {
    record.schedule.startTime = ZqTimestamp(record.schedule.startTime.GetNanoSeconds() + kOneDay);
    record.schedule.endTime = ZqTimestamp(record.schedule.endTime.GetNanoSeconds() + kOneDay);
  }
  return record;
}

// Runs the job, failing the promise with its exception. The worker's message is logged here,
// before the caller can hold the exception: the worker does not touch it again.
template <typename Value, typename Job>
void Fulfil(std::promise<Value>& promise, Job& job) {
  try {
    promise.set_value(job());
  } catch (const std::exception& error) {
    ZqPrintError("%s got error running io context thread: %s", kRunSignature, error.what());
    promise.set_exception(std::current_exception());
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}

}  // namespace

RecordingScheduleMap RecordingScheduleStoringManager::GetAllSchedulesForSource(
    const StreamGroupSourceIdentifier& source, const std::string& key) const {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto ofKey = mChanges.find(key);
    if (ofKey != mChanges.end()) {
      const auto changed = ofKey->second.find(source);
      if (changed != ofKey->second.end()) return changed->second;
    }
  }
  return ScheduledRecording::Storing::LoadRecordingSchedulesForSource(source, key);
}

RecordingScheduleMap& RecordingScheduleStoringManager::Changed(const StreamGroupSourceIdentifier& source,
                                                               const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto ofKey = mChanges.find(key);
    if (ofKey != mChanges.end()) {
      const auto changed = ofKey->second.find(source);
      if (changed != ofKey->second.end()) return changed->second;
    }
  }
  // Loaded without the lock; only this thread changes the table.
  RecordingScheduleMap stored = ScheduledRecording::Storing::LoadRecordingSchedulesForSource(source, key);
  std::lock_guard<std::mutex> lock(mMutex);
  return mChanges[key].emplace(source, std::move(stored)).first->second;
}

void RecordingScheduleStoringManager::WriteScheduleForSource(const RecordingScheduleForSource& schedule,
                                                             const std::string& key) {
  ScheduledRecording::Storing::RequireSourceIdentifier(schedule.sourceIdentifier);
  RecordingScheduleMap& schedules = Changed(schedule.sourceIdentifier, key);
  std::lock_guard<std::mutex> lock(mMutex);
  schedules[schedule.scheduleIdentifier] = schedule.schedule;
}

void RecordingScheduleStoringManager::RemoveScheduleForSource(const StreamGroupSourceIdentifier& source,
                                                              const RecordingScheduleIdentifier& identifier,
                                                              const std::string& key) {
  ScheduledRecording::Storing::RequireSourceIdentifier(source);
  if (GetAllSchedulesForSource(source, key).count(identifier) == 0) return;
  RecordingScheduleMap& schedules = Changed(source, key);
  std::lock_guard<std::mutex> lock(mMutex);
  schedules.erase(identifier);
}

void RecordingScheduleStoringManager::StoreChanges() {
  std::map<std::string, std::map<StreamGroupSourceIdentifier, RecordingScheduleMap>> changes;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    changes = mChanges;
  }
  // Readers see the changes until they are stored, then the store.
  const auto forget = [this] {
    std::lock_guard<std::mutex> lock(mMutex);
    mChanges.clear();
  };
  try {
    for (const auto& [key, sources] : changes)
      ScheduledRecording::Storing::StoreRecordingSchedulesForSources(sources, key);
  } catch (...) {
    forget();
    throw;
  }
  forget();
}

ScheduledRecordingManager::ScheduledRecordingManager(std::shared_ptr<RecordingTriggerManager> triggerManager,
                                                     std::shared_ptr<SourceQueryResult> sources)
    : ioContext(std::make_unique<boost::asio::io_context>(1)),
      queueManager(std::move(triggerManager), *ioContext,
                   [this](const StreamGroupSourceIdentifier& source, std::vector<RecordingScheduleIdentifier> expired) {
                     HandleSchedulesForSourceExpired(source, expired);
                   }) {
  ioThread = std::thread([this] { RunIoContext(); });
  ListenForSourcesWithSchedules(std::move(sources));
}

ScheduledRecordingManager::~ScheduledRecordingManager() {
  // No list update reaches the manager from here on.
  {
    const std::unique_lock<std::shared_mutex> lock(listenerGuard->mutex);
    listenerGuard->alive = false;
  }
  listUpdated = ZqScopedConnection();
  try {
    ioContext->stop();
    if (ioThread.joinable()) ioThread.join();
    // What the jobs that ran changed and a later one would have stored.
    storing.StoreChanges();
  } catch (const std::exception& error) {
    ZqPrintError("%s caught error: %s", "ScheduledRecordingManager::~ScheduledRecordingManager()", error.what());
  }
}

template <typename Job>
void ScheduledRecordingManager::Post(Job job) {
  boost::asio::post(*ioContext, std::move(job));
}

template <typename Job>
void ScheduledRecordingManager::PostChange(Job job) {
  ++waitingChanges;
  Post([this, job = std::move(job)]() mutable {
    --waitingChanges;
    try {
      job();
    } catch (...) {
      StoreUnlessChangesWait();
      throw;
    }
    StoreUnlessChangesWait();
  });
}

void ScheduledRecordingManager::StoreUnlessChangesWait() {
  if (waitingChanges.load() == 0) storing.StoreChanges();
}

void ScheduledRecordingManager::RunIoContext() {
  const auto work = boost::asio::make_work_guard(*ioContext);
  while (!ioContext->stopped()) {
    try {
      ioContext->run();
    } catch (const std::exception& error) {
      ZqPrintError("%s got error running io context thread: %s", kRunSignature, error.what());
    }
  }
}

void ScheduledRecordingManager::AddRecordingSchedule(const RecordingScheduleForSource& schedule) {
  PostChange([this, schedule] {
    const RecordingScheduleForSource shifted = Shifted(schedule);
    storing.WriteScheduleForSource(shifted, kStoreKey);
    if (shifted.schedule.enabled) AddScheduleToQueueManager(shifted);
    OnSchedulesForSourceChanged(shifted.sourceIdentifier);
  });
}

void ScheduledRecordingManager::RemoveRecordingSchedule(const StreamGroupSourceIdentifier& source,
                                                        const RecordingScheduleIdentifier& identifier) {
  PostChange([this, source, identifier] {
    if (IsScheduleEnabled(source, identifier)) queueManager.RemoveScheduleForSource(source, identifier);
    storing.RemoveScheduleForSource(source, identifier, kStoreKey);
    OnSchedulesForSourceChanged(source);
  });
}

void ScheduledRecordingManager::SetRecordingScheduleEnabled(const StreamGroupSourceIdentifier& source,
                                                            const RecordingScheduleIdentifier& identifier,
                                                            bool enabled) {
  PostChange([this, source, identifier, enabled] {
    UpdateScheduleEnabled(source, identifier, enabled);
    OnSchedulesForSourceChanged(source);
  });
}

std::future<RecordingScheduleMap> ScheduledRecordingManager::GetRecordingSchedulesForSource(
    const StreamGroupSourceIdentifier& source) {
  auto promise = std::make_shared<std::promise<RecordingScheduleMap>>();
  std::future<RecordingScheduleMap> future = promise->get_future();
  Post([this, source, promise] {
    auto job = [&] {
      for (const auto& [identifier, schedule] : GetSchedulesForSource(source)) {
        if (ScheduledRecordingUtils::IsScheduleNonRecurringAndExpired(
                QueuedRecordingSchedule{identifier, schedule.startTime, schedule.endTime, schedule.repeatedWeekdays})) {
          UpdateScheduleEnabled(source, identifier, false);
        }
      }
      StoreUnlessChangesWait();
      return GetSchedulesForSource(source);
    };
    Fulfil(*promise, job);
  });
  return future;
}

std::future<ZqConnection> ScheduledRecordingManager::ConnectToSchedulesForSourceChanged(
    const StreamGroupSourceIdentifier& source, const SchedulesChangedSlot& slot) {
  auto promise = std::make_shared<std::promise<ZqConnection>>();
  std::future<ZqConnection> future = promise->get_future();
  Post([this, source, slot, promise] {
    auto job = [&] { return schedulesChangedSignals[source].connect(slot); };
    Fulfil(*promise, job);
  });
  return future;
}

void ScheduledRecordingManager::UpdateSchedulesForSources(const std::vector<StreamGroupSourceIdentifier>& sources) {
  Post([this, sources] {
    // A source that has just become live may hold a queue that an add or enable made while it
    // was not: its trigger came on with nothing to record. Queued anew, it records now.
    std::vector<StreamGroupSourceIdentifier> stillLive;
    for (const StreamGroupSourceIdentifier& source : sources) {
      if (std::find(liveSources.begin(), liveSources.end(), source) != liveSources.end()) stillLive.push_back(source);
    }
    queueManager.RemoveExpiredSources(stillLive);
    liveSources = sources;
    for (const StreamGroupSourceIdentifier& source : sources) {
      for (const auto& [identifier, schedule] : GetSchedulesForSource(source)) {
        if (!schedule.enabled) continue;
        queueManager.AddScheduleForSource(source, QueuedRecordingSchedule{identifier, schedule.startTime,
                                                                          schedule.endTime, schedule.repeatedWeekdays});
      }
    }
    queueManager.RemoveExpiredSources(sources);
  });
}

RecordingScheduleMap ScheduledRecordingManager::GetSchedulesForSource(const StreamGroupSourceIdentifier& source) const {
  return storing.GetAllSchedulesForSource(source, kStoreKey);
}

bool ScheduledRecordingManager::IsScheduleEnabled(const StreamGroupSourceIdentifier& source,
                                                  const RecordingScheduleIdentifier& identifier) const {
  const RecordingScheduleMap schedules = GetSchedulesForSource(source);
  const auto found = schedules.find(identifier);
  return found != schedules.end() && found->second.enabled;
}

std::future<std::vector<QueuedRecordingSchedule>> ScheduledRecordingManager::GetQueuedSchedules(
    const StreamGroupSourceIdentifier& source) {
  auto promise = std::make_shared<std::promise<std::vector<QueuedRecordingSchedule>>>();
  std::future<std::vector<QueuedRecordingSchedule>> future = promise->get_future();
  Post([this, source, promise] {
    auto job = [&] {
      const RecordingScheduleQueue* queue = queueManager.GetQueue(source);
      return queue == nullptr ? std::vector<QueuedRecordingSchedule>() : queue->GetSchedules();
    };
    Fulfil(*promise, job);
  });
  return future;
}

void ScheduledRecordingManager::UpdateScheduleEnabled(const StreamGroupSourceIdentifier& source,
                                                      const RecordingScheduleIdentifier& identifier, bool enabled) {
  const RecordingScheduleMap schedules = GetSchedulesForSource(source);
  const auto found = schedules.find(identifier);
  if (found == schedules.end()) return;
  RecordingScheduleForSource record{source, identifier, found->second};
  if (enabled) {
    record = Shifted(record);
    AddScheduleToQueueManager(record);
  } else {
    queueManager.RemoveScheduleForSource(source, identifier);
  }
  record.schedule.enabled = enabled;
  storing.WriteScheduleForSource(record, kStoreKey);
}

void ScheduledRecordingManager::AddScheduleToQueueManager(const RecordingScheduleForSource& schedule) {
  queueManager.AddScheduleForSource(schedule.sourceIdentifier, Queued(schedule));
}

void ScheduledRecordingManager::OnSchedulesForSourceChanged(const StreamGroupSourceIdentifier& source) {
  const auto found = schedulesChangedSignals.find(source);
  if (found == schedulesChangedSignals.end()) return;
  found->second(GetSchedulesForSource(source));
}

void ScheduledRecordingManager::HandleSchedulesForSourceExpired(
    const StreamGroupSourceIdentifier& source, const std::vector<RecordingScheduleIdentifier>& identifiers) {
  for (const RecordingScheduleIdentifier& identifier : identifiers) {
    UpdateScheduleEnabled(source, identifier, false);
    OnSchedulesForSourceChanged(source);
  }
  StoreUnlessChangesWait();
}

void ScheduledRecordingManager::ListenForSourcesWithSchedules(std::shared_ptr<SourceQueryResult> sources) {
  if (!sources) return;
  SourceQueryResult* query = sources.get();
  const std::shared_ptr<ListenerGuard> guard = listenerGuard;
  const auto handler = [this, query, guard] {
    // A slot already running when the manager goes is waited for; none runs after.
    const std::shared_lock<std::shared_mutex> lock(guard->mutex);
    if (!guard->alive) return;
    try {
      UpdateSchedulesForSources(SourceDiscoveryHelper::GetLiveSourceIdentifiersFromQuery(*query));
    } catch (const std::exception& error) {
      ZqPrintError("ScheduledRecordingManager :: ListenForSourcesWithSchedules :: got exception: %s", error.what());
    }
  };
  handler();
  const std::weak_ptr<SourceQueryResult> tracked = sources;
  listUpdated = ZqScopedConnection::Create(sources->ConnectToListUpdated([tracked, handler] {
    if (tracked.lock()) handler();
  }));
}
