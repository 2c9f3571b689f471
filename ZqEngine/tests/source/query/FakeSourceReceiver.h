#pragma once

#include <core/source/query/SourceDiscoverer.h>
#include <core/stream/block/InputStreamGroup.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Stands for a live query result: listens to a discoverer's two signals, holds the connections
// announced and not yet withdrawn, and keeps the order of the announcements ("+" or "-"
// followed by the group's short name).
class FakeSourceReceiver {
 public:
  explicit FakeSourceReceiver(SourceDiscoverer& discoverer) {
    mAdded = ZqScopedConnection::Create(discoverer.ConnectionAdded.connect(
        [this](std::shared_ptr<InputStreamGroup> group) { Added(std::move(group)); }));
    mRemoved = ZqScopedConnection::Create(discoverer.ConnectionRemoved.connect(
        [this](std::shared_ptr<InputStreamGroup> group) { Removed(std::move(group)); }));
  }

  std::vector<std::shared_ptr<InputStreamGroup>> Held() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHeld;
  }
  std::vector<std::string> Announcements() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAnnouncements;
  }
  // Groups announced as removed that were never announced as added.
  int UnknownRemovals() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mUnknownRemovals;
  }

 private:
  void Added(std::shared_ptr<InputStreamGroup> group) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAnnouncements.push_back("+" + group->GetShortName());
    mHeld.push_back(std::move(group));
  }
  void Removed(std::shared_ptr<InputStreamGroup> group) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAnnouncements.push_back("-" + group->GetShortName());
    auto found = std::find(mHeld.begin(), mHeld.end(), group);
    if (found == mHeld.end()) {
      ++mUnknownRemovals;
      return;
    }
    mHeld.erase(found);
  }

  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<InputStreamGroup>> mHeld;
  std::vector<std::string> mAnnouncements;
  int mUnknownRemovals = 0;
  ZqScopedConnection mAdded;
  ZqScopedConnection mRemoved;
};
