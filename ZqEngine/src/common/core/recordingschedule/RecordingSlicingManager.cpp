#include <core/recordingschedule/RecordingSlicingManager.h>

#include <core/source/query/SourceQueryResult.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/AsioTimer.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <chrono>
#include <exception>
#include <utility>

namespace {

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

}  // namespace

RecordingSlicingManager::ScopedTimerFactoryOverride::ScopedTimerFactoryOverride(TimerFactory factory) {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  gFactoryOverride = std::move(factory);
}

RecordingSlicingManager::ScopedTimerFactoryOverride::~ScopedTimerFactoryOverride() {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  gFactoryOverride = nullptr;
}

RecordingSlicingManager::RecordingSlicingManager(std::shared_ptr<SourceQueryResult> sources, SlicingCallback callback)
    : mSources(std::move(sources)), mShared(std::make_shared<Shared>()) {
  mShared->callback = std::move(callback);
  mShared->timers = CurrentTimerFactory();
}

RecordingSlicingManager::~RecordingSlicingManager() { Stop(); }

void RecordingSlicingManager::SetSlicingInterval(const StreamGroupSourceIdentifier& source,
                                                 std::optional<ZqTimeInterval> interval) {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  if (mShared->stopped) return;
  if (!interval || interval->GetNanoSeconds() <= 0) {
    mShared->entries.erase(source);
    return;
  }
  Entry& entry = mShared->entries[source];
  entry.interval = *interval;
  if (!entry.timer) entry.timer = mShared->timers();
  Arm(mShared, source, entry, *interval);
}

std::optional<ZqTimeInterval> RecordingSlicingManager::GetSlicingInterval(
    const StreamGroupSourceIdentifier& source) const {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  const auto found = mShared->entries.find(source);
  if (found == mShared->entries.end()) return std::nullopt;
  return found->second.interval;
}

void RecordingSlicingManager::Stop() {
  {
    std::lock_guard<std::mutex> lock(mShared->mutex);
    if (mShared->stopped) return;
    mShared->stopped = true;
  }
  // Waits for a running callback.
  std::unique_lock<std::shared_mutex> calling(mShared->calling);
  std::lock_guard<std::mutex> lock(mShared->mutex);
  mShared->entries.clear();
}

void RecordingSlicingManager::Arm(const std::shared_ptr<Shared>& shared, const StreamGroupSourceIdentifier& source,
                                  Entry& entry, ZqTimeInterval wait) {
  const uint64_t armed = ++entry.armed;
  std::weak_ptr<Shared> weak = shared;
  entry.timer->StartTimer(
      std::chrono::nanoseconds(wait.GetNanoSeconds()), [weak, source, armed] { Expire(weak, source, armed); }, [] {});
}

void RecordingSlicingManager::Expire(const std::weak_ptr<Shared>& weak, const StreamGroupSourceIdentifier& source,
                                     uint64_t armed) {
  const std::shared_ptr<Shared> shared = weak.lock();
  if (!shared) return;
  std::shared_lock<std::shared_mutex> calling(shared->calling);
  ZqTimeInterval interval(0);
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    const auto found = shared->entries.find(source);
    if (shared->stopped || found == shared->entries.end() || found->second.armed != armed) return;
    interval = found->second.interval;
  }
  std::optional<ZqTimeInterval> next;
  try {
    next = shared->callback(source, interval);
  } catch (const std::exception& error) {
    ZqPrintError("%s caught error while slicing recordings of %s: %s",
                 "static void RecordingSlicingManager::Expire(const std::weak_ptr<Shared> &, const "
                 "StreamGroupSourceIdentifier &, uint64_t)",
                 source.c_str(), error.what());
  }
  std::lock_guard<std::mutex> lock(shared->mutex);
  const auto found = shared->entries.find(source);
  if (shared->stopped || found == shared->entries.end() || found->second.armed != armed) return;
  Arm(shared, source, found->second, next.value_or(found->second.interval));
}
