#pragma once

#include <core/stream/block/StreamGroupSource.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/TimedExecutor.h>
#include <zqf/time/ZqTimeInterval.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

class SourceQueryResult;

// The slicing options of the sources in the key-value atomic store: {"configs": [{"sourceIdentifier":
// text, "intervalInSeconds": number}, ...]}, one entry per source with an interval. No state.
namespace RecordingSlicing::Storing {
// The first entry of the source; its seconds rounded to a whole number (halves away from zero).
std::optional<ZqTimeInterval> LoadSlicingOptionsForSource(const StreamGroupSourceIdentifier& source,
                                                          const std::string& key);
// Drops every entry of the source and appends one for a value.
void StoreSlicingOptionsForSource(const StreamGroupSourceIdentifier& source, std::optional<ZqTimeInterval> options,
                                  const std::string& key);
}  // namespace RecordingSlicing::Storing

// One entry of the slicing timers: the source's interval and its timer.
struct RecordingSlicingTimeout {
  ZqTimeInterval interval{0};
  std::shared_ptr<TimedExecutor> timer;
};

// The stored options, the timers and the change signals of the sources. The slicing callback is
// asked, with a source and its interval, how long to wait for the next cut (none: the whole
// interval); it is called under the tasks lock when a timer is made or updated and without it at
// an expiry, and must not call back here.
//
// Threads: any; one lock. Stop waits for a callback that runs and lets none begin after it.
class RecordingSlicingTasks {
 public:
  static constexpr const char* kStoreKey = "recordingSlicingConfig";
  using SlicingCallback = std::function<std::optional<ZqTimeInterval>(StreamGroupSourceIdentifier, ZqTimeInterval)>;
  using OptionsSlot = ZqSlot<void(std::optional<ZqTimeInterval>)>;

  explicit RecordingSlicingTasks(SlicingCallback callback);

  // The stored options; an interval below 1 s counts as none (logged once per source).
  std::optional<ZqTimeInterval> GetOptions(const StreamGroupSourceIdentifier& source) const;
  // Stores, then fires the source's signal with the options read back (every time).
  void SetOptions(const StreamGroupSourceIdentifier& source, std::optional<ZqTimeInterval> options);
  void OnOptionsChanged(const StreamGroupSourceIdentifier& source);
  // No initial call.
  ZqConnection ConnectToOptionsChanged(const StreamGroupSourceIdentifier& source, const OptionsSlot& slot);

  // std::runtime_error "RecordingSlicingTasks::CreateTimer - Timer already exists for source".
  void CreateTimer(const StreamGroupSourceIdentifier& source, const RecordingSlicingTimeout& timeout);
  void RestartTimer(const StreamGroupSourceIdentifier& source, const ZqTimeInterval& delay);
  // std::runtime_error "RecordingSlicingTasks::UpdateTimer - Timer does not exist for source".
  void UpdateTimer(const StreamGroupSourceIdentifier& source, const ZqTimeInterval& interval);
  void RemoveTimer(const StreamGroupSourceIdentifier& source);
  bool HasTimer(const StreamGroupSourceIdentifier& source) const;

  // Ends the timers for good (idempotent).
  void Stop();

  // The timer of a source, made on the Internal pool's I/O service unless a test replaced it.
  using TimerFactory = std::function<std::unique_ptr<TimedExecutor>()>;
  std::shared_ptr<TimedExecutor> MakeTimer() const;

  // Expiry of a source's timer: asks the callback and arms again.
  static void Expire(const std::weak_ptr<RecordingSlicingTasks>& weak, const StreamGroupSourceIdentifier& source,
                     uint64_t armed);
  std::weak_ptr<RecordingSlicingTasks> self;

 private:
  struct Entry {
    RecordingSlicingTimeout timeout;
    uint64_t armed = 0;
  };
  void RestartLocked(const StreamGroupSourceIdentifier& source, Entry& entry, const ZqTimeInterval& delay);
  std::optional<ZqTimeInterval> Ask(const StreamGroupSourceIdentifier& source, const ZqTimeInterval& interval) const;

  SlicingCallback callback;
  std::map<StreamGroupSourceIdentifier, Entry> timers;
  std::unordered_map<StreamGroupSourceIdentifier, std::shared_ptr<ZqSignal<void(std::optional<ZqTimeInterval>)>>>
      optionSignals;
  mutable std::mutex mutex;
  // Held shared while the callback runs, exclusively by Stop.
  mutable std::shared_mutex calling;
  bool stopped = false;
  mutable std::set<StreamGroupSourceIdentifier> toldTooShort;
  TimerFactory timerFactory;
};

// Cuts long recordings into files of a set length: each source with a slicing interval (stored
// under "recordingSlicingConfig", so it survives a restart) has a timer that asks the slicing
// callback how long to wait for the next cut. Follows the live sources of the query result: at
// each update of its list a live source gets the timer of its stored options, or loses its timer
// without options; a source that leaves the list keeps its timer.
//
// Threads: any. Stop (also from the destructor) waits for a callback that is running; none begins
// after it; neither may be called from the callback.
class RecordingSlicingManager {
 public:
  using SlicingCallback = RecordingSlicingTasks::SlicingCallback;
  using TimerFactory = RecordingSlicingTasks::TimerFactory;

  // Replaces the timers of the slicing managers made while it lives (tests).
  class ScopedTimerFactoryOverride {
   public:
    explicit ScopedTimerFactoryOverride(TimerFactory factory);
    ~ScopedTimerFactoryOverride();
    ScopedTimerFactoryOverride(const ScopedTimerFactoryOverride&) = delete;
    ScopedTimerFactoryOverride& operator=(const ScopedTimerFactoryOverride&) = delete;
  };

  RecordingSlicingManager(std::shared_ptr<SourceQueryResult> sources, SlicingCallback callback);
  ~RecordingSlicingManager();
  RecordingSlicingManager(const RecordingSlicingManager&) = delete;
  RecordingSlicingManager& operator=(const RecordingSlicingManager&) = delete;

  void SetupSourceListener(std::shared_ptr<SourceQueryResult> sources);
  // Per source: the timer of its stored options, or none.
  void UpdateTimers(const std::vector<StreamGroupSourceIdentifier>& sources);
  std::optional<ZqTimeInterval> GetSlicingOptionsForSource(const StreamGroupSourceIdentifier& source) const;
  // Stores the options (an interval below 1 s counts as none for the timer) and makes, updates or
  // removes the source's timer; live or not.
  void SetSlicingOptionsForSource(const StreamGroupSourceIdentifier& source, std::optional<ZqTimeInterval> options);
  void CreateOrUpdateTimer(const StreamGroupSourceIdentifier& source, std::optional<ZqTimeInterval> options);
  ZqConnection ConnectToSlicingOptionsForSourceChanged(const StreamGroupSourceIdentifier& source,
                                                       const RecordingSlicingTasks::OptionsSlot& slot);
  bool HasTimer(const StreamGroupSourceIdentifier& source) const;
  void Stop();

 private:
  static void CreateOrUpdate(RecordingSlicingTasks& tasks, const StreamGroupSourceIdentifier& source,
                             std::optional<ZqTimeInterval> options);

  std::shared_ptr<RecordingSlicingTasks> mTasks;
  ZqScopedConnection mListUpdated;
};
