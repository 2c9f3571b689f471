#include <core/recordingschedule/RecordingSlicingManager.h>

#include <core/source/discovery/SourceDiscoveryHelper.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/AsioTimer.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

namespace {

constexpr long long kSecond = 1'000'000'000LL;

std::mutex gFactoryMutex;
RecordingSlicingManager::TimerFactory gFactoryOverride;

RecordingSlicingManager::TimerFactory CurrentTimerFactory() {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  if (gFactoryOverride) return gFactoryOverride;
  return [] {
    return std::make_unique<AsioTimer>(
        ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).GetAsioIoService());
  };
}

ZqKeyValueList DefaultSlicingDocument() { return ZqKeyValueList{{"configs", ZqValueList()}}; }

bool Usable(const std::optional<ZqTimeInterval>& options) { return options && options->GetNanoSeconds() >= kSecond; }

}  // namespace

namespace RecordingSlicing::Storing {

std::optional<ZqTimeInterval> LoadSlicingOptionsForSource(const StreamGroupSourceIdentifier& source,
                                                          const std::string& key) {
  const ZqKeyValueList document = ZqKeyValueAtomicStore().LoadWithDefault(key, DefaultSlicingDocument());
  for (const ZqValue& element : document.Get("configs").GetValueList()) {
    const ZqKeyValueList& entry = element.GetKeyValueList();
    if (entry.Get("sourceIdentifier").GetString() != source) continue;
    const ZqValue& seconds = entry.Get("intervalInSeconds");
    const long long whole = std::llround(seconds.GetDouble());
    return ZqTimeInterval(whole * kSecond);
  }
  return std::nullopt;
}

void StoreSlicingOptionsForSource(const StreamGroupSourceIdentifier& source, std::optional<ZqTimeInterval> options,
                                  const std::string& key) {
  ZqKeyValueAtomicStore store;
  const ZqKeyValueList document = store.LoadWithDefault(key, DefaultSlicingDocument());
  ZqValueList configs;
  for (const ZqValue& element : document.Get("configs").GetValueList()) {
    if (element.GetKeyValueList().Get("sourceIdentifier").GetString() != source) configs.push_back(element);
  }
  if (options) {
    configs.push_back(ZqValue(ZqKeyValueList{
        {"sourceIdentifier", source}, {"intervalInSeconds", static_cast<double>(options->GetNanoSeconds()) * 1e-9}}));
  }
  store.Store(key, ZqKeyValueList{{"configs", std::move(configs)}});
}

}  // namespace RecordingSlicing::Storing

RecordingSlicingTasks::RecordingSlicingTasks(SlicingCallback callback)
    : callback(std::move(callback)), timerFactory(CurrentTimerFactory()) {}

std::optional<ZqTimeInterval> RecordingSlicingTasks::GetOptions(const StreamGroupSourceIdentifier& source) const {
  std::lock_guard<std::mutex> lock(mutex);
  const std::optional<ZqTimeInterval> options =
      RecordingSlicing::Storing::LoadSlicingOptionsForSource(source, kStoreKey);
  if (options && !Usable(options)) {
    // A damaged document must not make a timer expire back to back.
    if (toldTooShort.insert(source).second) {
      ZqPrintWarning("RecordingSlicingTasks: the slicing interval of %s (%f s) is below 1 s: the source is not sliced",
                     source.c_str(), options->GetSeconds());
    }
    return std::nullopt;
  }
  return options;
}

void RecordingSlicingTasks::SetOptions(const StreamGroupSourceIdentifier& source,
                                       std::optional<ZqTimeInterval> options) {
  std::shared_ptr<ZqSignal<void(std::optional<ZqTimeInterval>)>> signal;
  {
    std::lock_guard<std::mutex> lock(mutex);
    RecordingSlicing::Storing::StoreSlicingOptionsForSource(source, options, kStoreKey);
    toldTooShort.erase(source);
    const auto found = optionSignals.find(source);
    if (found != optionSignals.end()) signal = found->second;
  }
  if (signal) (*signal)(GetOptions(source));
}

void RecordingSlicingTasks::OnOptionsChanged(const StreamGroupSourceIdentifier& source) {
  std::shared_ptr<ZqSignal<void(std::optional<ZqTimeInterval>)>> signal;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = optionSignals.find(source);
    if (found != optionSignals.end()) signal = found->second;
  }
  if (signal) (*signal)(GetOptions(source));
}

ZqConnection RecordingSlicingTasks::ConnectToOptionsChanged(const StreamGroupSourceIdentifier& source,
                                                            const OptionsSlot& slot) {
  std::lock_guard<std::mutex> lock(mutex);
  auto& signal = optionSignals[source];
  if (!signal) signal = std::make_shared<ZqSignal<void(std::optional<ZqTimeInterval>)>>();
  return signal->connect(slot);
}

std::optional<ZqTimeInterval> RecordingSlicingTasks::Ask(const StreamGroupSourceIdentifier& source,
                                                         const ZqTimeInterval& interval) const {
  try {
    return callback(source, interval);
  } catch (const std::exception& error) {
    ZqPrintError("%s caught error while slicing recordings of %s: %s", "RecordingSlicingTasks", source.c_str(),
                 error.what());
    return std::nullopt;
  }
}

void RecordingSlicingTasks::CreateTimer(const StreamGroupSourceIdentifier& source,
                                        const RecordingSlicingTimeout& timeout) {
  const std::shared_lock<std::shared_mutex> running(calling);
  std::lock_guard<std::mutex> lock(mutex);
  if (stopped) return;
  if (timers.count(source) != 0) {
    throw std::runtime_error("RecordingSlicingTasks::CreateTimer - Timer already exists for source");
  }
  Entry& entry = timers[source];
  entry.timeout = timeout;
  const std::optional<ZqTimeInterval> delay = Ask(source, timeout.interval);
  RestartLocked(source, entry, delay.value_or(entry.timeout.interval));
}

void RecordingSlicingTasks::UpdateTimer(const StreamGroupSourceIdentifier& source, const ZqTimeInterval& interval) {
  const std::shared_lock<std::shared_mutex> running(calling);
  std::lock_guard<std::mutex> lock(mutex);
  if (stopped) return;
  const auto found = timers.find(source);
  if (found == timers.end()) {
    throw std::runtime_error("RecordingSlicingTasks::UpdateTimer - Timer does not exist for source");
  }
  found->second.timeout.interval = interval;
  const std::optional<ZqTimeInterval> delay = Ask(source, interval);
  RestartLocked(source, found->second, delay.value_or(found->second.timeout.interval));
}

void RecordingSlicingTasks::RestartTimer(const StreamGroupSourceIdentifier& source, const ZqTimeInterval& delay) {
  std::lock_guard<std::mutex> lock(mutex);
  if (stopped) return;
  const auto found = timers.find(source);
  if (found == timers.end()) {
    throw std::runtime_error("RecordingSlicingTasks::RestartTimer - Timer does not exist for source");
  }
  RestartLocked(source, found->second, delay);
}

void RecordingSlicingTasks::RestartLocked(const StreamGroupSourceIdentifier& source, Entry& entry,
                                          const ZqTimeInterval& delay) {
  (void)entry.timeout.timer->Cancel();
  const uint64_t armed = ++entry.armed;
  const std::weak_ptr<RecordingSlicingTasks> weak = self;
  entry.timeout.timer->StartTimer(
      std::chrono::nanoseconds(delay.GetNanoSeconds()), [weak, source, armed] { Expire(weak, source, armed); }, [] {});
}

void RecordingSlicingTasks::RemoveTimer(const StreamGroupSourceIdentifier& source) {
  std::shared_ptr<TimedExecutor> timer;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = timers.find(source);
    if (found == timers.end()) return;
    timer = found->second.timeout.timer;
    (void)timer->Cancel();
    timers.erase(found);
  }
}

bool RecordingSlicingTasks::HasTimer(const StreamGroupSourceIdentifier& source) const {
  std::lock_guard<std::mutex> lock(mutex);
  return timers.count(source) != 0;
}

void RecordingSlicingTasks::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return;
    stopped = true;
  }
  // Waits for a running callback.
  const std::unique_lock<std::shared_mutex> running(calling);
  std::map<StreamGroupSourceIdentifier, Entry> ended;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended.swap(timers);
  }
  for (auto& [source, entry] : ended) (void)entry.timeout.timer->Cancel();
}

std::shared_ptr<TimedExecutor> RecordingSlicingTasks::MakeTimer() const { return timerFactory(); }

void RecordingSlicingTasks::Expire(const std::weak_ptr<RecordingSlicingTasks>& weak,
                                   const StreamGroupSourceIdentifier& source, uint64_t armed) {
  const std::shared_ptr<RecordingSlicingTasks> tasks = weak.lock();
  if (!tasks) return;
  const std::shared_lock<std::shared_mutex> running(tasks->calling);
  ZqTimeInterval interval(0);
  {
    std::lock_guard<std::mutex> lock(tasks->mutex);
    const auto found = tasks->timers.find(source);
    if (tasks->stopped || found == tasks->timers.end() || found->second.armed != armed) return;
    interval = found->second.timeout.interval;
  }
  const std::optional<ZqTimeInterval> next = tasks->Ask(source, interval);
  std::lock_guard<std::mutex> lock(tasks->mutex);
  const auto found = tasks->timers.find(source);
  if (tasks->stopped || found == tasks->timers.end() || found->second.armed != armed) return;
  tasks->RestartLocked(source, found->second, next.value_or(found->second.timeout.interval));
}

RecordingSlicingManager::ScopedTimerFactoryOverride::ScopedTimerFactoryOverride(TimerFactory factory) {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  gFactoryOverride = std::move(factory);
}

RecordingSlicingManager::ScopedTimerFactoryOverride::~ScopedTimerFactoryOverride() {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  gFactoryOverride = nullptr;
}

RecordingSlicingManager::RecordingSlicingManager(std::shared_ptr<SourceQueryResult> sources, SlicingCallback callback)
    : mTasks(std::make_shared<RecordingSlicingTasks>(std::move(callback))) {
  mTasks->self = mTasks;
  SetupSourceListener(std::move(sources));
}

RecordingSlicingManager::~RecordingSlicingManager() {
  Stop();
  mListUpdated = ZqScopedConnection();
}

void RecordingSlicingManager::Stop() { mTasks->Stop(); }

void RecordingSlicingManager::SetupSourceListener(std::shared_ptr<SourceQueryResult> sources) {
  if (!sources) return;
  const std::weak_ptr<SourceQueryResult> tracked = sources;
  // The slot holds the tasks, not the manager: one that runs while the manager goes finds the
  // tasks stopped.
  const std::weak_ptr<RecordingSlicingTasks> weak = mTasks;
  mListUpdated = ZqScopedConnection::Create(sources->ConnectToListUpdated([tracked, weak] {
    const std::shared_ptr<SourceQueryResult> query = tracked.lock();
    const std::shared_ptr<RecordingSlicingTasks> tasks = weak.lock();
    if (!query || !tasks) return;
    try {
      for (const std::string& source : SourceDiscoveryHelper::GetLiveSourceIdentifiersFromQuery(*query)) {
        const std::optional<ZqTimeInterval> options = tasks->GetOptions(source);
        if (options) {
          CreateOrUpdate(*tasks, source, options);
        } else {
          tasks->RemoveTimer(source);
        }
      }
    } catch (const std::exception& error) {
      ZqPrintError("RecordingSlicingManager: the slicing timers of the live sources were not updated: %s",
                   error.what());
    }
  }));
}

void RecordingSlicingManager::UpdateTimers(const std::vector<StreamGroupSourceIdentifier>& sources) {
  for (const StreamGroupSourceIdentifier& source : sources) {
    const std::optional<ZqTimeInterval> options = mTasks->GetOptions(source);
    if (options) {
      CreateOrUpdateTimer(source, options);
    } else {
      mTasks->RemoveTimer(source);
    }
  }
}

std::optional<ZqTimeInterval> RecordingSlicingManager::GetSlicingOptionsForSource(
    const StreamGroupSourceIdentifier& source) const {
  return mTasks->GetOptions(source);
}

void RecordingSlicingManager::SetSlicingOptionsForSource(const StreamGroupSourceIdentifier& source,
                                                         std::optional<ZqTimeInterval> options) {
  mTasks->SetOptions(source, options);
  CreateOrUpdateTimer(source, options);
}

void RecordingSlicingManager::CreateOrUpdateTimer(const StreamGroupSourceIdentifier& source,
                                                  std::optional<ZqTimeInterval> options) {
  CreateOrUpdate(*mTasks, source, options);
}

void RecordingSlicingManager::CreateOrUpdate(RecordingSlicingTasks& tasks, const StreamGroupSourceIdentifier& source,
                                             std::optional<ZqTimeInterval> options) {
  if (!Usable(options)) options.reset();
  const bool has = tasks.HasTimer(source);
  if (has && options) {
    tasks.UpdateTimer(source, *options);
  } else if (has) {
    tasks.RemoveTimer(source);
  } else if (options) {
    tasks.CreateTimer(source, RecordingSlicingTimeout{*options, tasks.MakeTimer()});
  }
}

ZqConnection RecordingSlicingManager::ConnectToSlicingOptionsForSourceChanged(
    const StreamGroupSourceIdentifier& source, const RecordingSlicingTasks::OptionsSlot& slot) {
  return mTasks->ConnectToOptionsChanged(source, slot);
}

bool RecordingSlicingManager::HasTimer(const StreamGroupSourceIdentifier& source) const {
  return mTasks->HasTimer(source);
}
