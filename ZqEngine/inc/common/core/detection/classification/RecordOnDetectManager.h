#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/classification/RecordOnDetectConfig.h>
#include <core/detection/detector/DetectionAlertManager.h>
#include <core/storage/recording/RecordingTrigger.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class CombinedInternalDetectionProvider;
class RecordingTriggerManager;
class TimedExecutor;

// A detection trigger ("drone") of one source that switches off only after the hold time has
// passed without a new alert.
class TimedOffRecordingTrigger {
 public:
  // Registers the trigger (off) with the trigger manager for the source.
  TimedOffRecordingTrigger(TriggerType type, const TriggerIdentifier& identifier,
                           const StreamGroupSourceIdentifier& source, ZqTimeInterval holdTime,
                           RecordingTriggerManager& triggers, std::unique_ptr<TimedExecutor> timer);
  ~TimedOffRecordingTrigger();

  // Stops the hold timer and switches the trigger on.
  void ToggleOn();
  // At once for a zero hold time, else after it: onExpiry must take the owner's lock and call
  // ExpireIfPendingOff. Meanwhile the trigger holds the recording for the hold time of the
  // source's own time, so that the recording ends with the block that reaches it.
  void PrepareToggleOff(std::function<void()> onExpiry);
  void ExpireIfPendingOff();
  bool IsPendingOff() const { return mPendingOff; }
  ZqTimeInterval GetHoldTime() const { return mHoldTime; }

 private:
  bool mPendingOff = false;
  std::unique_ptr<TimedExecutor> mTimer;
  RecordingTrigger mTrigger;
  ZqTimeInterval mHoldTime;
};

// The detection triggers of the sources with record-on-detect, one per source, switched by their
// detectors' alerts. Every entry is guarded by one lock, held while triggers switch: trigger
// manager reactions must not call back in.
class RecordOnDetectSources {
 public:
  using TimerFactory = std::function<std::unique_ptr<TimedExecutor>()>;

  // Without a timer factory the hold timers run on the shared "Internal" pool.
  explicit RecordOnDetectSources(std::shared_ptr<RecordingTriggerManager> triggers, TimerFactory timers = {});
  ~RecordOnDetectSources();

  // A source that has an entry keeps it (detector and hold time unchanged).
  void CreateTrigger(const StreamGroupSourceIdentifier& source, const DetectorIdentifier& detector,
                     const ZqTimeInterval& holdTime);
  void DeleteTrigger(const StreamGroupSourceIdentifier& source);
  void RemoveDeadTriggers(std::vector<StreamGroupSourceIdentifier> current);
  void HandleNewAlert(const DetectorIdentifier& detector, bool alerting);

  bool HasTrigger(const StreamGroupSourceIdentifier& source) const;

 private:
  struct Entry {
    DetectorIdentifier detector;
    std::unique_ptr<TimedOffRecordingTrigger> trigger;
    bool lastAlert = false;
    uint64_t generation = 0;  // tells a late hold timer from the entry that replaced its own
  };
  struct Table {
    std::mutex mutex;
    uint64_t nextGeneration = 1;
    std::unordered_map<StreamGroupSourceIdentifier, Entry> entries;
  };

  std::shared_ptr<Table> mTable;
  std::shared_ptr<RecordingTriggerManager> mTriggers;
  TimerFactory mTimers;
};

// Records a source while its detector alerts and for the source's hold time after. The owner of
// the live detection names the present sources and their detectors; hold times are set per
// source and kept under the store key "recordOnDetectConfig".
class RecordOnDetectManager {
 public:
  using Sources = std::unordered_map<StreamGroupSourceIdentifier, DetectorIdentifier>;

  RecordOnDetectManager(CombinedInternalDetectionProvider& provider, std::shared_ptr<RecordingTriggerManager> triggers,
                        RecordOnDetectSources::TimerFactory timers = {});
  ~RecordOnDetectManager();

  RecordOnDetectConfig GetConfig() const;
  // Stores the setting (errors pass on, nothing else changes), applies it to a present source and
  // fires the config-changed signal.
  void UpdateConfigForSource(const StreamGroupSourceIdentifier& source, std::optional<ZqTimeInterval> holdTime);
  // Throws std::bad_optional_access for a hold time of a source that is not present.
  void UpdateTriggerForSource(const StreamGroupSourceIdentifier& source,
                              const std::optional<DetectorIdentifier>& detector,
                              const std::optional<ZqTimeInterval>& holdTime);
  void AddAlertManagerForSource(const DetectorIdentifier& detector);
  void RemoveDeadSources(Sources current);
  void UpdateCurrentSources(Sources current);
  ZqConnection ConnectToRecordOnDetectConfigChanged(const ZqSlot<void()>& slot);

  bool HasTrigger(const StreamGroupSourceIdentifier& source) const { return mSources.HasTrigger(source); }
  bool GetAlertState(const DetectorIdentifier& detector) const { return mAlerts->GetAlertState(detector); }

 private:
  std::unique_ptr<DetectionAlertManager> mAlerts;
  RecordOnDetectSources mSources;
  mutable std::mutex mCurrentMutex;
  Sources mCurrent;
  mutable std::mutex mConfigMutex;
  ZqSignal<void()> mConfigChanged;
};
