/*
 * Collects what recording tasks report through a signal handler and gives it back to tests as
 * copies. The callbacks from Handler() append to three vectors, and the getters read them under
 * the same mutex, so a test can look while tasks on other threads still report. Each vector keeps
 * arrival order, but nothing records the order between signals of different kinds.
 */
#pragma once

// What the recording tasks tell their recording manager, kept for the tests to read.

#include <core/storage/recording/RecordingManagerTasks.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rectest {

class ManagerSignals {
 public:
  struct Announcement {
    RecordingSourceState state;
    std::vector<RecordingSourceState> active;
  };

  // The callbacks capture `this`: the collector has to outlive everything that may still call the
  // returned handler.
  RecordingManagerSignalHandler Handler() {
    RecordingManagerSignalHandler handler;
    handler.RecordingClosedSignal = [this](const StreamGroupSourceIdentifier& source,
                                           const std::vector<std::string>& paths) {
      std::lock_guard<std::mutex> lock(mMutex);
      mClosed.emplace_back(source, paths);
    };
    handler.SourceStateChangedSignal = [this](const RecordingSourceState& state,
                                              std::vector<RecordingSourceState> active) {
      std::lock_guard<std::mutex> lock(mMutex);
      // `state` is a reference from the caller and is copied; `active` came by value and can be
      // moved.
      mAnnounced.push_back({state, std::move(active)});
    };
    handler.MalfunctioningDriveSignal = [this](const ZqStorageManager::StorageDrive& drive) {
      std::lock_guard<std::mutex> lock(mMutex);
      mDrives.push_back(drive.diskPath);
    };
    return handler;
  }

  // The announced state texts of one source, in order.
  std::vector<std::string> StatesOf(const StreamGroupSourceIdentifier& source) const {
    // Held for the whole scan, since an append during it could reallocate the vector being walked.
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> states;
    for (const auto& announcement : mAnnounced) {
      if (announcement.state.sourceIdentifier == source) {
        states.push_back(announcement.state.recordingState.GetRecordingStatus());
      }
    }
    return states;
  }
  std::vector<Announcement> Announced() const {
    std::lock_guard<std::mutex> lock(mMutex);
    // The copy is complete before the lock is released.
    return mAnnounced;
  }
  std::vector<std::pair<StreamGroupSourceIdentifier, std::vector<std::string>>> Closed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosed;
  }
  std::vector<std::string> Drives() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDrives;
  }
  // Handlers given out earlier stay connected, so later signals are collected as before.
  void Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mAnnounced.clear();
    mClosed.clear();
    mDrives.clear();
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mMutex;
  std::vector<Announcement> mAnnounced;
  std::vector<std::pair<StreamGroupSourceIdentifier, std::vector<std::string>>> mClosed;
  std::vector<std::string> mDrives;
};

}  // namespace rectest
