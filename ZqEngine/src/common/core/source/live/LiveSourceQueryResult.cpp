#include <core/source/live/LiveSourceQueryResult.h>

#include <core/source/live/LiveStreamGroupSource.h>
#include <core/source/live/LiveStreamGroupSourceProvider.h>
#include <core/source/query/SourceDiscoverer.h>
#include <core/stream/block/InputStreamGroup.h>

#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

using GroupSlot = ZqSlot<void(std::shared_ptr<InputStreamGroup>)>;

std::shared_ptr<LiveSourceQueryResult> LiveSourceQueryResult::Create(
    std::shared_ptr<LiveStreamGroupSourceProvider> provider, const Discoverers& discoverers) {
  std::shared_ptr<LiveSourceQueryResult> result(new LiveSourceQueryResult(std::move(provider)));
  Watch(result, discoverers);
  result->UpdateStreamGroupSources(true);
  return result;
}

void LiveSourceQueryResult::Reset(const std::shared_ptr<LiveSourceQueryResult>& result,
                                  std::shared_ptr<LiveStreamGroupSourceProvider> provider,
                                  const Discoverers& discoverers) {
  {
    // Not held for the update: a listener of the list may reset the result again.
    std::lock_guard<std::mutex> watching(result->mWatchMutex);
    result->mAbortPrecalculation.exchange(true);
    {
      std::lock_guard<std::mutex> lock(result->mMutex);
      result->mSourceProvider = std::move(provider);
      result->mDiscovererConnections.clear();
      result->mInputStreamGroups.clear();
      result->mStreamGroupSources.clear();
      result->mCollectedUnannounced.clear();
    }
    Watch(result, discoverers);
  }
  result->UpdateStreamGroupSources(true);
}

LiveSourceQueryResult::LiveSourceQueryResult(std::shared_ptr<LiveStreamGroupSourceProvider> provider)
    : mSourceProvider(std::move(provider)) {}

LiveSourceQueryResult::~LiveSourceQueryResult() = default;

void LiveSourceQueryResult::Watch(const std::shared_ptr<LiveSourceQueryResult>& result,
                                  const Discoverers& discoverers) {
  // Connected first: a group found after a discoverer has handed out its connections is then
  // announced to us, and one lost is withdrawn.
  {
    std::lock_guard<std::mutex> lock(result->mMutex);
    result->mCollecting = true;
    result->mWithdrawnWhileCollecting.clear();
  }
  std::vector<std::shared_ptr<InputStreamGroup>> collected;
  try {
    ConnectTo(result, discoverers);
    for (const auto& discoverer : discoverers) {
      for (auto& group : discoverer->GetConnections()) {
        collected.push_back(std::move(group));
      }
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(result->mMutex);
    result->mCollecting = false;
    throw;
  }
  std::lock_guard<std::mutex> lock(result->mMutex);
  std::vector<std::shared_ptr<InputStreamGroup>> announced = std::move(result->mInputStreamGroups);
  const auto& withdrawn = result->mWithdrawnWhileCollecting;
  std::vector<std::shared_ptr<InputStreamGroup>> groups;
  for (auto& group : collected) {
    if (std::find(withdrawn.begin(), withdrawn.end(), group) != withdrawn.end()) {
      continue;
    }
    // A group both collected and announced meanwhile is one report.
    const auto same = std::find(announced.begin(), announced.end(), group);
    if (same != announced.end()) {
      announced.erase(same);
    } else {
      result->mCollectedUnannounced.push_back(group);
    }
    groups.push_back(std::move(group));
  }
  groups.insert(groups.end(), std::make_move_iterator(announced.begin()), std::make_move_iterator(announced.end()));
  result->mInputStreamGroups = std::move(groups);
  result->mWithdrawnWhileCollecting.clear();
  result->mCollecting = false;
}

void LiveSourceQueryResult::ConnectTo(const std::shared_ptr<LiveSourceQueryResult>& result,
                                      const Discoverers& discoverers) {
  // The handlers hold the result only while they run: their slots expire with it.
  const std::weak_ptr<LiveSourceQueryResult> weak = result;
  LiveSourceQueryResult* self = result.get();
  std::list<ZqScopedConnection> connections;
  for (const auto& discoverer : discoverers) {
    connections.emplace_back(
        ZqConnection(discoverer->ConnectionAdded.connect(GroupSlot([self](std::shared_ptr<InputStreamGroup> group) {
                                                           self->AddInputStreamGroup(std::move(group));
                                                         }).track_foreign(weak))));
    connections.emplace_back(
        ZqConnection(discoverer->ConnectionRemoved.connect(GroupSlot([self](std::shared_ptr<InputStreamGroup> group) {
                                                             self->RemoveInputStreamGroup(std::move(group));
                                                           }).track_foreign(weak))));
  }
  // Appended under the lock so that a concurrent Reset does not race on the list.
  std::lock_guard<std::mutex> lock(result->mMutex);
  result->mDiscovererConnections.splice(result->mDiscovererConnections.end(), connections);
}

void LiveSourceQueryResult::UpdateStreamGroupSources(bool precalculate) {
  mAbortPrecalculation.exchange(true);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mAbortPrecalculation.exchange(false);
    mStreamGroupSources = mSourceProvider->SetupSources(mInputStreamGroups, mStreamGroupSources);
    if (precalculate) {
      const auto shouldCancel = [this] { return mAbortPrecalculation.load(); };
      for (const auto& source : mStreamGroupSources) {
        // A newer update waits for the lock; it notifies when it completes.
        if (mAbortPrecalculation.load()) {
          return;
        }
        // Pre-calculation only spares the first map or beam a wait: a source whose
        // configurations cannot be made is still listed, and the discoverer's other listeners
        // still hear of its group.
        try {
          source->PrecalculateBeamformingConfig(shouldCancel);
        } catch (const std::exception& error) {
          ZqPrintError("LiveSourceQueryResult: the beamforming configurations of %s cannot be pre-calculated: %s",
                       source->GetUniqueIdentifier().c_str(), error.what());
        }
      }
    }
  }
  mListUpdatedSignal();
}

void LiveSourceQueryResult::AddInputStreamGroup(std::shared_ptr<InputStreamGroup> group) {
  // The list is guarded by the mutex that a running pre-calculation holds: ask it to stop first.
  mAbortPrecalculation.exchange(true);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCollecting) {
      // Watch rebuilds once it has collected.
      mInputStreamGroups.push_back(std::move(group));
      return;
    }
    const auto collected = std::find(mCollectedUnannounced.begin(), mCollectedUnannounced.end(), group);
    if (collected != mCollectedUnannounced.end()) {
      mCollectedUnannounced.erase(collected);
    } else {
      mInputStreamGroups.push_back(std::move(group));
    }
  }
  // Also after an announcement that added nothing: the raised flag may have cancelled the
  // notification of an update that was running.
  UpdateStreamGroupSources(true);
}

void LiveSourceQueryResult::RemoveInputStreamGroup(std::shared_ptr<InputStreamGroup> group) {
  mAbortPrecalculation.exchange(true);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    std::erase(mInputStreamGroups, group);
    std::erase(mCollectedUnannounced, group);
    if (mCollecting) {
      mWithdrawnWhileCollecting.push_back(std::move(group));
      return;
    }
  }
  UpdateStreamGroupSources(false);
}

std::vector<std::shared_ptr<StreamGroupSource>> LiveSourceQueryResult::GetStreamGroupSources() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return {mStreamGroupSources.begin(), mStreamGroupSources.end()};
}

std::shared_ptr<StreamGroupSource> LiveSourceQueryResult::GetStreamGroupSourceWithId(
    const StreamGroupSourceIdentifier& id) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (auto source = FindSourceWithId(mStreamGroupSources, id)) {
    return source;
  }
  throw std::runtime_error(std::string(__PRETTY_FUNCTION__) + " no source with id " + id);
}

std::set<StreamGroupSourceIdentifier> LiveSourceQueryResult::GetSourceKeys() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return SourceKeysOf(mStreamGroupSources);
}

ZqConnection LiveSourceQueryResult::ConnectToListUpdated(const ZqSlot<void()>& slot) {
  return mListUpdatedSignal.connect(slot);
}

ZqTimeRange LiveSourceQueryResult::GetTimeRange() const {
  return ZqTimeRange(ZqTimestamp::DistantFuture(), ZqTimestamp::DistantFuture());
}
