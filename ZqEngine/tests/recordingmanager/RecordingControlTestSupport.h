/*
 * Provides a source query result whose content a test replaces at will. Set swaps the list under a
 * mutex and then fires the update signal, while readers get a copy taken under the same mutex. The
 * lookup by identifier and the key set go through the virtual list getter, so a subclass that
 * overrides it changes them too.
 */
#pragma once

// Helpers of the recording manager's tests: a live-source list the test sets.

#include <core/source/query/SourceQueryResult.h>
#include <zqf/error/ZqException.h>
#include <zqf/signal/ZqSignal.h>

#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace rectest {

class ListedLiveSources : public SourceQueryResult {
 public:
  explicit ListedLiveSources(std::vector<std::shared_ptr<StreamGroupSource>> sources = {})
      : mSources(std::move(sources)) {}
  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSources;
  }
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithId(const StreamGroupSourceIdentifier& id) const override {
    auto found = FindSourceWithId(GetStreamGroupSources(), id);
    if (!found) throw ZqException(ZqErrorKind::NotFound, "ListedLiveSources: no source with id " + id);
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
    // Fired after the lock is released: a slot that reads the list back would otherwise block on
    // mMutex, which its own thread still holds.
    mUpdated();
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<StreamGroupSource>> mSources;
  ZqSignal<void()> mUpdated;
};

}  // namespace rectest
