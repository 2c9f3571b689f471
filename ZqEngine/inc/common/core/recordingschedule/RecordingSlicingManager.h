#pragma once

#include <core/stream/block/StreamGroupSource.h>
#include <zqf/thread/TimedExecutor.h>
#include <zqf/time/ZqTimeInterval.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

class SourceQueryResult;

// Cuts long recordings into files of a set length: each source with a slicing interval has a
// timer (on the Internal pool); when it expires the slicing callback is asked about the source,
// and the timer waits again for the time it returns, or for the whole interval when it returns
// none. The callback's standard exceptions are logged and the timer goes on.
//
// Threads: any. Stop (also from the destructor) waits for a callback that is running; no callback
// begins after it. Neither is called from the callback.
class RecordingSlicingManager {
 public:
  using SlicingCallback =
      std::function<std::optional<ZqTimeInterval>(const StreamGroupSourceIdentifier&, const ZqTimeInterval&)>;
  using TimerFactory = std::function<std::unique_ptr<TimedExecutor>()>;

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

  // Sets the source's interval and arms its timer for the whole interval; none (or an interval
  // not above zero) ends the source's slicing.
  void SetSlicingInterval(const StreamGroupSourceIdentifier& source, std::optional<ZqTimeInterval> interval);
  std::optional<ZqTimeInterval> GetSlicingInterval(const StreamGroupSourceIdentifier& source) const;
  void Stop();

 private:
  struct Entry {
    ZqTimeInterval interval{0};
    uint64_t armed = 0;
    std::unique_ptr<TimedExecutor> timer;
  };
  struct Shared {
    mutable std::mutex mutex;   // the entries and the stopped flag
    std::shared_mutex calling;  // held shared while the callback runs, exclusively by Stop
    bool stopped = false;
    std::map<StreamGroupSourceIdentifier, Entry> entries;
    SlicingCallback callback;
    TimerFactory timers;
  };

  static void Arm(const std::shared_ptr<Shared>& shared, const StreamGroupSourceIdentifier& source, Entry& entry,
                  ZqTimeInterval wait);
  static void Expire(const std::weak_ptr<Shared>& weak, const StreamGroupSourceIdentifier& source, uint64_t armed);

  std::shared_ptr<SourceQueryResult> mSources;
  std::shared_ptr<Shared> mShared;
};
