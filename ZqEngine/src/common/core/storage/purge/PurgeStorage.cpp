/*
 * Deletes recordings on a thread of its own when they exceed an age limit or when free storage
 * falls to a threshold. The constructor starts the thread; it alternates a purge pass with a wait
 * computed from the options, until the destructor clears the running flag, wakes it and joins it.
 * Recordings, disk space and deletion are reached through the callbacks, which run on the purge
 * thread.
 */
#include <core/storage/purge/PurgeStorage.h>

#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <utility>

namespace {

constexpr int64_t kWaitWithoutAgeLimit = 60;
constexpr int64_t kWaitWithStorageThreshold = 60;
// Waits far beyond any recording's life stay within the clocks' range.
constexpr int64_t kLongestWait = 365LL * 86'400;
constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// A deletion counts as done only with this exact status text; a missing status or one that is no
// string counts as failed.
bool Deleted(const ZqKeyValueList& result) {
  if (!result.HasKey("status")) return false;
  const ZqValue& status = result.Get("status");
  return status.GetValueType() == ZqValue::ZqValueType::String && status.GetString() == "File deleted";
}

}  // namespace

PurgeStorage::PurgeStorage(PurgeStorageOptions options, PurgeStorageCallbacks callbacks)
    : mOptions(std::move(options)), mCallbacks(std::move(callbacks)) {
  {
    std::lock_guard<std::mutex> lock(mRunningMutex);
    mRunning = true;
  }
  mThread = std::thread([this] { PurgeLoop(); });
  std::unique_lock<std::mutex> lock(mStartedMutex);
  // A late start is merely logged: the thread stays in place and begins purging when it gets to
  // run.
  if (!mStartedCondition.wait_for(lock, std::chrono::seconds(1), [this] { return mStarted; })) {
    ZqPrintError("PurgeStorage thread did not start successfully in one second.");
  }
}

PurgeStorage::~PurgeStorage() {
  {
    std::lock_guard<std::mutex> lock(mRunningMutex);
    mRunning = false;
  }
  mRunningCondition.notify_all();
  if (mThread.joinable()) mThread.join();
}

void PurgeStorage::PurgeLoop() {
  {
    std::lock_guard<std::mutex> lock(mStartedMutex);
    mStarted = true;
  }
  mStartedCondition.notify_all();
  {
    // The destructor may have cleared the flag before the thread came this far; then no pass is
    // made.
    std::lock_guard<std::mutex> lock(mRunningMutex);
    if (!mRunning) return;
  }
  while (true) {
    // An exception leaving the thread function would end the program, so a failed pass is logged
    // and tried again after the wait.
    try {
      Purge();
    } catch (const std::exception& error) {
      ZqPrintError("PurgeStorage: the purge pass failed: %s", error.what());
    } catch (...) {
      ZqPrintError("PurgeStorage: the purge pass failed with an unknown exception");
    }
    int64_t wait = kWaitWithoutAgeLimit;
    try {
      wait = CalculatePurgeSleepDuration();
    } catch (const std::exception& error) {
      ZqPrintError("PurgeStorage: the wait before the next pass could not be worked out: %s", error.what());
    } catch (...) {
      ZqPrintError("PurgeStorage: the wait before the next pass could not be worked out");
    }
    std::unique_lock<std::mutex> lock(mRunningMutex);
    // The flag is tested under the mutex the destructor sets it with, so a stop that came during
    // the pass is noticed without waiting.
    mRunningCondition.wait_for(lock, std::chrono::seconds(wait), [this] { return !mRunning; });
    if (!mRunning) return;
  }
}

void PurgeStorage::Purge() {
  // Recordings whose deletion failed in this pass: each is tried and logged once.
  std::set<std::string> failed;
  while (true) {
    // Asks for one more than have failed: with two failures it requests three, so that one untried
    // recording remains even if both come back. The list is fetched anew each round because a
    // deletion changes both the recordings and the free space.
    const std::vector<ZqSourceFile> oldest = mCallbacks.oldestRecordings(static_cast<int64_t>(failed.size()) + 1);
    const auto next = std::find_if(oldest.begin(), oldest.end(),
                                   [&failed](const ZqSourceFile& file) { return failed.count(file.filePath) == 0; });
    if (next == oldest.end() || !ShouldPurge(*next)) return;
    const std::string path = next->filePath;
    try {
      if (Deleted(mCallbacks.deleteFile(path))) {
        ZqPrintMessage("Recording purged: %s", path.c_str());
        continue;
      }
      ZqPrintError("Failed to purge recording: %s", path.c_str());
    } catch (const std::exception& error) {
      ZqPrintError("Failed to purge recording: %s (%s)", path.c_str(), error.what());
    }
    failed.insert(path);
  }
}

bool PurgeStorage::ShouldPurge(const ZqSourceFile& recording) const {
  // An ongoing recording is never purged, whatever the limits say. As the next candidate it also
  // ends the pass.
  if (mCallbacks.isOngoingRecording(recording)) return false;
  if (const std::optional<int64_t> limit = mOptions.RecordingAgeNanoseconds()) {
    // Widened to 128 bits, since the difference of two 64-bit times can overflow.
    const __int128 age = static_cast<__int128>(ZqTimestamp::Now().GetNanoSeconds()) - recording.start.GetNanoSeconds();
    if (age > *limit) return true;
  }
  if (const std::optional<int64_t> threshold = mOptions.AvailableStorageBytes()) {
    int64_t available = 0;
    // The free space of all partitions is added up, and a sum equal to the threshold already
    // purges.
    for (const ZqPartitionSpaceInfo& partition : mCallbacks.diskSpace().partitions) {
      available += static_cast<int64_t>(partition.available);
    }
    if (available <= *threshold) return true;
  }
  return false;
}

int64_t PurgeStorage::CalculatePurgeSleepDuration() const {
  const std::optional<int64_t> limit = mOptions.RecordingAgeNanoseconds();
  if (!limit) return kWaitWithoutAgeLimit;
  int64_t wait = 0;
  const std::vector<ZqSourceFile> oldest = mCallbacks.oldestRecordings(1);
  if (oldest.empty()) {
    // With no recordings, nothing can pass the limit sooner than the limit itself: 2 h gives 7200
    // s. The hours are capped at 8760 before multiplying, so the product cannot overflow.
    wait = std::min<int64_t>(*mOptions.onRecordingAge, kLongestWait / 3600) * 3600;
  } else {
    // Until the oldest recording is past the limit (its age must exceed it), in whole seconds.
    const __int128 remaining =
        static_cast<__int128>(oldest.front().start.GetNanoSeconds()) + *limit - ZqTimestamp::Now().GetNanoSeconds();
    // Rounded up past the limit: 2.5 s remaining gives 3 s, and exactly 0 gives 1 s. A recording
    // already overdue gives 0, raised to 1 below so that the loop does not spin.
    const __int128 seconds = remaining < 0 ? 0 : remaining / kNanosecondsPerSecond + 1;
    wait = static_cast<int64_t>(std::clamp<__int128>(seconds, 1, kLongestWait));
  }
  // Free space can shrink at any time, so a storage threshold shortens the wait to at most 60 s.
  if (mOptions.onAvailableStorage) wait = std::min(wait, kWaitWithStorageThreshold);
  return std::clamp<int64_t>(wait, 1, kLongestWait);
}
