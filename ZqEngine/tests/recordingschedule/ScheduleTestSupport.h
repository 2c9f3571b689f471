#pragma once

// Helpers of the schedule tests: a timer the test fires by hand, a trigger manager that keeps
// every report, and live sources the test lists.

#include <core/source/query/SourceQueryResult.h>
#include <core/storage/recording/RecordingTriggerManager.h>
#include <zqf/error/ZqException.h>
#include <zqf/thread/TimedExecutor.h>
#include <zqf/time/ZqTimestamp.h>

#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqScopedWallClock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace schedtest {

// The test clock's start, in seconds since the epoch, and times relative to it.
constexpr int64_t kNow = 1'700'000'000;
inline ZqTimestamp At(int64_t secondsFromNow) { return ZqTimestamp((kNow + secondsFromNow) * 1'000'000'000LL); }

// The waits armed, and the pending one, shared with the test after the timer is handed over.
struct TimerLog {
  std::mutex mutex;
  std::vector<std::chrono::nanoseconds> waits;
  std::optional<std::chrono::nanoseconds> pending;
  std::function<void()> onTimer;
  int cancels = 0;

  std::vector<double> WaitSeconds() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<double> seconds;
    for (const auto wait : waits) seconds.push_back(std::chrono::duration<double>(wait).count());
    return seconds;
  }
  bool Pending() {
    std::lock_guard<std::mutex> lock(mutex);
    return pending.has_value();
  }
  // Moves the clock on by the pending wait (when one is given) and runs the expiry.
  void Fire(ZqScopedWallClock* clock = nullptr) {
    std::function<void()> expiry;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!pending) return;
      if (clock != nullptr) clock->Advance(std::chrono::duration_cast<std::chrono::seconds>(*pending).count());
      expiry = std::move(onTimer);
      pending.reset();
    }
    expiry();
  }
};

class ManualTimer : public TimedExecutor {
 public:
  explicit ManualTimer(std::shared_ptr<TimerLog> log) : mLog(std::move(log)) {}
  // As a real timer, destruction cancels the pending wait.
  ~ManualTimer() override { (void)Cancel(); }
  void StartTimer(std::chrono::nanoseconds delay, std::function<void()> onTimer, std::function<void()>) override {
    std::lock_guard<std::mutex> lock(mLog->mutex);
    mLog->waits.push_back(delay);
    mLog->pending = delay;
    mLog->onTimer = std::move(onTimer);
  }
  bool Cancel() override {
    std::lock_guard<std::mutex> lock(mLog->mutex);
    ++mLog->cancels;
    const bool had = mLog->pending.has_value();
    mLog->pending.reset();
    mLog->onTimer = nullptr;
    return had;
  }

 private:
  std::shared_ptr<TimerLog> mLog;
};

struct Report {
  StreamGroupSourceIdentifier source;
  ShouldRecord shouldRecord;
  std::string identifierSeen;  // the source's first trigger's identifier during the report
  bool operator==(const Report&) const = default;
};

class ReportingTriggers {
 public:
  ReportingTriggers()
      : manager(std::make_shared<RecordingTriggerManager>(
            [this](const StreamGroupSourceIdentifier& source, ShouldRecord shouldRecord) {
              const auto states = manager->GetTriggerStates(source);
              std::lock_guard<std::mutex> lock(mMutex);
              mReports.push_back({source, shouldRecord, states.empty() ? "" : std::string(states[0].identifier)});
            })) {}
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReports;
  }
  std::shared_ptr<RecordingTriggerManager> manager;

 private:
  std::mutex mMutex;
  std::vector<Report> mReports;
};

// A source of the kind the live query lists ("Type" "Network").
class NetworkSource : public FakeStreamGroupSource {
 public:
  explicit NetworkSource(StreamGroupSourceIdentifier identifier) : FakeStreamGroupSource(std::move(identifier)) {
    SetSourceType("Network");
  }
};

// A live query whose list the test sets; each Set announces the update on the calling thread.
class LiveSources : public SourceQueryResult {
 public:
  explicit LiveSources(std::vector<std::shared_ptr<StreamGroupSource>> sources = {}) : mSources(std::move(sources)) {}
  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSources;
  }
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithId(const StreamGroupSourceIdentifier& id) const override {
    auto found = FindSourceWithId(GetStreamGroupSources(), id);
    if (!found) throw ZqException(ZqErrorKind::NotFound, "LiveSources: no source with id " + id);
    return found;
  }
  std::set<StreamGroupSourceIdentifier> GetSourceKeys() const override { return SourceKeysOf(GetStreamGroupSources()); }
  ZqConnection ConnectToListUpdated(const ZqSlot<void()>& slot) override { return mUpdated.connect(slot); }
  ZqTimeRange GetTimeRange() const override { return ZqTimeRange(); }

  void Set(std::vector<std::shared_ptr<StreamGroupSource>> sources) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mSources = std::move(sources);
    }
    mUpdated();
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<StreamGroupSource>> mSources;
  ZqSignal<void()> mUpdated;
};

}  // namespace schedtest
