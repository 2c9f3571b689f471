#pragma once

#include <core/source/query/SourceQueryResult.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

class InputStreamGroup;
class LiveStreamGroupSource;
class LiveStreamGroupSourceProvider;
class SourceDiscoverer;

// The live answer to a source query: the sources a provider builds from every input stream
// group that the watched discoverers report, kept current as groups come and go. After each
// rebuild the new sources pre-calculate their beamforming configurations (not after a removal);
// then the list-updated signal fires on the updating thread with no lock held. A newer rebuild
// cancels the pre-calculation of an older one still running, which then does not notify.
//
// Create and Reset connect to the discoverers before they collect their connections, so that a
// group found or lost meanwhile is neither missed nor listed twice: announcements that arrive
// while collecting are only recorded, and the late announcement of a group already collected
// adds nothing.
//
// Lives in a shared pointer (Create). It does not hold its discoverers, only its connections to
// their signals; their handlers stop reaching it once it is gone. Errors of the provider
// propagate to whoever started the update (the discoverer whose signal ran the handler, or the
// caller of Create or Reset); the signal then does not fire. A source whose pre-calculation
// fails is logged and stays listed; the update goes on.
//
// Threads: the discoverers call in on their own threads; any thread may read. The mutex is held
// for a whole rebuild and its pre-calculation, so readers wait for it.
class LiveSourceQueryResult : public SourceQueryResult {
 public:
  using Discoverers = std::vector<std::shared_ptr<SourceDiscoverer>>;

  // Collects the current connections of the discoverers in order, watches them and builds the
  // list with pre-calculation.
  static std::shared_ptr<LiveSourceQueryResult> Create(std::shared_ptr<LiveStreamGroupSourceProvider> provider,
                                                       const Discoverers& discoverers);
  // Makes the result watch the new discoverers with the new provider, dropping the old
  // connections, groups and sources, and rebuilds it: every source is built anew.
  static void Reset(const std::shared_ptr<LiveSourceQueryResult>& result,
                    std::shared_ptr<LiveStreamGroupSourceProvider> provider, const Discoverers& discoverers);

  ~LiveSourceQueryResult() override;

  // Rebuilds the list from the collected groups; with precalculate the new sources also
  // pre-calculate their beamforming configurations.
  void UpdateStreamGroupSources(bool precalculate);
  // Records the group (no duplicate check, but the first announcement of a group that Create or
  // Reset collected is not recorded again) and rebuilds with pre-calculation.
  void AddInputStreamGroup(std::shared_ptr<InputStreamGroup> group);
  // Forgets every entry of that very group object and rebuilds without pre-calculation, also
  // when it had none.
  void RemoveInputStreamGroup(std::shared_ptr<InputStreamGroup> group);

  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override;
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithId(const StreamGroupSourceIdentifier& id) const override;
  std::set<StreamGroupSourceIdentifier> GetSourceKeys() const override;
  ZqConnection ConnectToListUpdated(const ZqSlot<void()>& slot) override;
  // Distant future to distant future.
  ZqTimeRange GetTimeRange() const override;

 private:
  explicit LiveSourceQueryResult(std::shared_ptr<LiveStreamGroupSourceProvider> provider);

  // Connects to the discoverers, then collects their connections (without the mutex: a
  // discoverer may announce meanwhile) ahead of the groups announced in between.
  static void Watch(const std::shared_ptr<LiveSourceQueryResult>& result, const Discoverers& discoverers);
  static void ConnectTo(const std::shared_ptr<LiveSourceQueryResult>& result, const Discoverers& discoverers);

  std::atomic<bool> mAbortPrecalculation{false};
  std::mutex mWatchMutex;  // one Reset collecting at a time
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<InputStreamGroup>> mInputStreamGroups;
  // While Watch collects: the handlers only record; the groups withdrawn meanwhile.
  bool mCollecting = false;
  std::vector<std::shared_ptr<InputStreamGroup>> mWithdrawnWhileCollecting;
  // Collected groups whose announcement has not arrived; it may still come, and adds nothing.
  std::vector<std::shared_ptr<InputStreamGroup>> mCollectedUnannounced;
  std::vector<std::shared_ptr<LiveStreamGroupSource>> mStreamGroupSources;
  std::shared_ptr<LiveStreamGroupSourceProvider> mSourceProvider;
  std::list<ZqScopedConnection> mDiscovererConnections;
  ZqSignal<void()> mListUpdatedSignal;
};
