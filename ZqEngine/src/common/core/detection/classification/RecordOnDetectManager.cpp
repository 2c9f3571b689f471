#include <core/detection/classification/RecordOnDetectManager.h>

#include <core/storage/recording/RecordingTriggerManager.h>

#include <zqf/thread/AsioTimer.h>
#include <zqf/thread/TimedExecutor.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr const char* kTriggerIdentifier = "drone";

}  // namespace

TimedOffRecordingTrigger::TimedOffRecordingTrigger(TriggerType type, const TriggerIdentifier& identifier,
                                                   const StreamGroupSourceIdentifier& source, ZqTimeInterval holdTime,
                                                   RecordingTriggerManager& triggers,
                                                   std::unique_ptr<TimedExecutor> timer)
    : mTimer(std::move(timer)), mTrigger(type, identifier), mHoldTime(holdTime) {
  triggers.AddRecordingTrigger(source, mTrigger.GetTriggerObserver());
}

TimedOffRecordingTrigger::~TimedOffRecordingTrigger() {
  if (mTimer) mTimer->Cancel();
}

void TimedOffRecordingTrigger::ToggleOn() {
  if (mTimer) mTimer->Cancel();
  mPendingOff = false;
  mTrigger.ToggleRecording(true);
}

void TimedOffRecordingTrigger::PrepareToggleOff(std::function<void()> onExpiry) {
  if (mHoldTime.GetNanoSeconds() <= 0 || !mTimer) {
    mPendingOff = false;
    mTrigger.ToggleRecording(false);
    return;
  }
  mPendingOff = true;
  // The recording itself ends by the source's block times; the timer ends the trigger.
  mTrigger.HoldRecording(mHoldTime);
  mTimer->StartTimer(std::chrono::nanoseconds(mHoldTime.GetNanoSeconds()), std::move(onExpiry), [] {});
}

void TimedOffRecordingTrigger::ExpireIfPendingOff() {
  if (!mPendingOff) return;
  mPendingOff = false;
  mTrigger.ToggleRecording(false);
}

RecordOnDetectSources::RecordOnDetectSources(std::shared_ptr<RecordingTriggerManager> triggers, TimerFactory timers)
    : mTable(std::make_shared<Table>()), mTriggers(std::move(triggers)), mTimers(std::move(timers)) {
  if (!mTimers) {
    mTimers = [] {
      return std::make_unique<AsioTimer>(
          ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).GetAsioIoService());
    };
  }
}

RecordOnDetectSources::~RecordOnDetectSources() {
  std::lock_guard<std::mutex> lock(mTable->mutex);
  mTable->entries.clear();
}

void RecordOnDetectSources::CreateTrigger(const StreamGroupSourceIdentifier& source, const DetectorIdentifier& detector,
                                          const ZqTimeInterval& holdTime) {
  std::lock_guard<std::mutex> lock(mTable->mutex);
  Entry entry{detector,
              std::make_unique<TimedOffRecordingTrigger>(TriggerType::Detection, TriggerIdentifier(kTriggerIdentifier),
                                                         source, holdTime, *mTriggers, mTimers()),
              false, mTable->nextGeneration++};
  mTable->entries.emplace(source, std::move(entry));
}

void RecordOnDetectSources::DeleteTrigger(const StreamGroupSourceIdentifier& source) {
  std::lock_guard<std::mutex> lock(mTable->mutex);
  mTable->entries.erase(source);
}

void RecordOnDetectSources::RemoveDeadTriggers(std::vector<StreamGroupSourceIdentifier> current) {
  std::lock_guard<std::mutex> lock(mTable->mutex);
  for (auto it = mTable->entries.begin(); it != mTable->entries.end();) {
    if (std::find(current.begin(), current.end(), it->first) == current.end()) {
      it = mTable->entries.erase(it);
    } else {
      ++it;
    }
  }
}

void RecordOnDetectSources::HandleNewAlert(const DetectorIdentifier& detector, bool alerting) {
  std::lock_guard<std::mutex> lock(mTable->mutex);
  for (auto& [source, entry] : mTable->entries) {
    if (entry.detector != detector) continue;
    if (entry.lastAlert == alerting) return;
    entry.lastAlert = alerting;
    if (alerting) {
      entry.trigger->ToggleOn();
    } else if (!entry.trigger->IsPendingOff()) {
      const std::weak_ptr<Table> table = mTable;
      const uint64_t generation = entry.generation;
      const StreamGroupSourceIdentifier key = source;
      entry.trigger->PrepareToggleOff([table, generation, key] {
        const std::shared_ptr<Table> held = table.lock();
        if (!held) return;
        std::lock_guard<std::mutex> expiryLock(held->mutex);
        const auto found = held->entries.find(key);
        // The trigger may have gone (and another taken its source) meanwhile.
        if (found == held->entries.end() || found->second.generation != generation) return;
        found->second.trigger->ExpireIfPendingOff();
      });
    }
  }
}

bool RecordOnDetectSources::HasTrigger(const StreamGroupSourceIdentifier& source) const {
  std::lock_guard<std::mutex> lock(mTable->mutex);
  return mTable->entries.count(source) != 0;
}

RecordOnDetectManager::RecordOnDetectManager(CombinedInternalDetectionProvider& provider,
                                             std::shared_ptr<RecordingTriggerManager> triggers,
                                             RecordOnDetectSources::TimerFactory timers)
    : mAlerts(std::make_unique<DetectionAlertManager>(provider)), mSources(std::move(triggers), std::move(timers)) {}

RecordOnDetectManager::~RecordOnDetectManager() {
  // No alert may reach the triggers while they go.
  mAlerts.reset();
}

RecordOnDetectConfig RecordOnDetectManager::GetConfig() const {
  std::lock_guard<std::mutex> lock(mConfigMutex);
  return LoadRecordOnDetectConfig(kRecordOnDetectConfigKey);
}

void RecordOnDetectManager::UpdateConfigForSource(const StreamGroupSourceIdentifier& source,
                                                  std::optional<ZqTimeInterval> holdTime) {
  {
    std::lock_guard<std::mutex> lock(mConfigMutex);
    StoreRecordOnDetectConfigForSource(source, holdTime, kRecordOnDetectConfigKey);
  }
  UpdateTriggerForSource(source, std::nullopt, holdTime);
  mConfigChanged();
}

void RecordOnDetectManager::UpdateTriggerForSource(const StreamGroupSourceIdentifier& source,
                                                   const std::optional<DetectorIdentifier>& detector,
                                                   const std::optional<ZqTimeInterval>& holdTime) {
  std::optional<DetectorIdentifier> recorded;
  {
    std::lock_guard<std::mutex> lock(mCurrentMutex);
    const auto found = mCurrent.find(source);
    if (found != mCurrent.end()) recorded = found->second;
  }
  if (!detector && !recorded) return;
  const DetectorIdentifier used = detector ? *detector : *recorded;
  if (holdTime) {
    if (!recorded) (void)recorded.value();  // a hold time only for a present source
    mSources.CreateTrigger(source, used, *holdTime);
    AddAlertManagerForSource(used);
  } else {
    mAlerts->RemoveDetector(used);
    mSources.DeleteTrigger(source);
  }
}

void RecordOnDetectManager::AddAlertManagerForSource(const DetectorIdentifier& detector) {
  DetectionAlertManager* alerts = mAlerts.get();
  RecordOnDetectSources* sources = &mSources;
  mAlerts->AddDetector(
      detector, [alerts, sources, detector] { sources->HandleNewAlert(detector, alerts->GetAlertState(detector)); });
}

void RecordOnDetectManager::RemoveDeadSources(Sources current) {
  std::vector<StreamGroupSourceIdentifier> sources;
  std::vector<DetectorIdentifier> detectors;
  for (const auto& [source, detector] : current) {
    sources.push_back(source);
    detectors.push_back(detector);
  }
  mSources.RemoveDeadTriggers(std::move(sources));
  mAlerts->RemoveDeadDetectors(detectors);
}

void RecordOnDetectManager::UpdateCurrentSources(Sources current) {
  {
    std::lock_guard<std::mutex> lock(mCurrentMutex);
    mCurrent = current;
  }
  for (const auto& [source, detector] : current) {
    UpdateTriggerForSource(source, detector, LoadPostTriggerHoldTimeForSourceIfExist(source, kRecordOnDetectConfigKey));
  }
  RemoveDeadSources(std::move(current));
}

ZqConnection RecordOnDetectManager::ConnectToRecordOnDetectConfigChanged(const ZqSlot<void()>& slot) {
  return mConfigChanged.connect(slot);
}
