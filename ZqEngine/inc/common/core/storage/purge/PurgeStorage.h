#pragma once

#include <core/recording/format/ZqSourceFile.h>
#include <core/storage/location/DiskSpaceInfoProvider.h>
#include <core/storage/purge/PurgeStorageOptions.h>
#include <zqf/value/ZqKeyValueList.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What purging asks of the archive and the disk-space provider.
struct PurgeStorageCallbacks {
  // At most `count` of the oldest recordings, oldest first.
  std::function<std::vector<ZqSourceFile>(int64_t count)> oldestRecordings;
  // Whether the recording is still being written.
  std::function<bool(const ZqSourceFile&)> isOngoingRecording;
  // Deletes the file; "status" is "File deleted" on success.
  std::function<ZqKeyValueList(const std::string& path)> deleteFile;
  // The space of the recording partitions.
  std::function<ZqDiskSpaceInfo()> diskSpace;
};

// One purge worker: a thread that deletes the oldest recordings while they qualify under its
// options, one pass after another, and then sleeps. It never touches files itself: the callbacks
// do. The options are fixed for its life; destruction stops the thread (a pass in progress
// finishes first).
//
// A pass asks for the oldest recording and deletes it while it qualifies (not being written, and
// older than the age limit or with the available storage at or below the threshold), then the
// next. A recording whose deletion fails is logged once and not asked for again in that pass; the
// pass ends when only such recordings come back. An exception of a callback is logged and ends
// the pass; the loop goes on after its wait.
//
// The wait after a pass: 60 s without an age limit; with one, until the oldest remaining recording
// reaches the limit (at least 1 s), or the limit itself when no recording remains; never more than
// 60 s while a storage threshold is set, so that the free space is watched all the same.
class PurgeStorage {
 public:
  PurgeStorage(PurgeStorageOptions options, PurgeStorageCallbacks callbacks);
  ~PurgeStorage();
  PurgeStorage(const PurgeStorage&) = delete;
  PurgeStorage& operator=(const PurgeStorage&) = delete;

  PurgeStorageOptions GetPurgeStorageOptions() const { return mOptions; }

  // One pass (the worker runs it; public for tests).
  void Purge();
  // The whole seconds to wait after a pass.
  int64_t CalculatePurgeSleepDuration() const;
  bool ShouldPurge(const ZqSourceFile& recording) const;

 private:
  void PurgeLoop();

  const PurgeStorageOptions mOptions;
  const PurgeStorageCallbacks mCallbacks;
  std::mutex mRunningMutex;
  std::condition_variable mRunningCondition;
  bool mRunning = false;
  std::mutex mStartedMutex;
  std::condition_variable mStartedCondition;
  bool mStarted = false;
  std::thread mThread;
};
