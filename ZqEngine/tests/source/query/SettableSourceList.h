/*
 * Keeps a mutex-guarded list of sources that a test replaces or extends. The lookup by identifier
 * and the key set are worked out at each call from a fresh copy of that list, so they follow its
 * latest state without a store of their own.
 */
#pragma once

#include <core/source/query/SourceQueryResult.h>

#include <zqf/signal/ZqSignal.h>

#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

// A query result whose sources the test sets; Set announces the new list, Add does not.
class SettableSourceList : public SourceQueryResult {
 public:
  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSources;
  }
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithId(const StreamGroupSourceIdentifier& id) const override {
    return FindSourceWithId(GetStreamGroupSources(), id);
  }
  std::set<StreamGroupSourceIdentifier> GetSourceKeys() const override { return SourceKeysOf(GetStreamGroupSources()); }
  ZqConnection ConnectToListUpdated(const ZqSlot<void()>& slot) override { return mUpdated.connect(slot); }
  ZqTimeRange GetTimeRange() const override { return ZqTimeRange(); }

  void Set(std::vector<std::shared_ptr<StreamGroupSource>> sources) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mSources = std::move(sources);
    }
    // Runs after the lock is released: a slot that reads the list back on this thread would
    // otherwise lock mMutex twice, which a std::mutex does not allow.
    mUpdated();
  }
  void Add(std::shared_ptr<StreamGroupSource> source) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSources.push_back(std::move(source));
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<StreamGroupSource>> mSources;
  ZqSignal<void()> mUpdated;
};
