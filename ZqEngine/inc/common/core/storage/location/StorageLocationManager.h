#pragma once

#include <core/storage/location/StorageLocationManagerInterface.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The storage locations of the machine as the platform's storage manager lists them, chosen by a
// fixed priority of storage types: network drives, then USB and SD-card storage, then the internal
// drive; partitions of unknown storage type never take files. A partition is valid for a use case
// while its volume has at least the use case's free space (read anew at every comparison).
//
// Made with std::make_shared and shared by the storage manager, the recording manager, the archive
// and the disk-space services. Start connects it to the platform's drive reports and starts drive
// discovery; Stop undoes both. Listings are const, keep no state and may run on any thread; the
// partitions-changed signal runs its slots on the thread of the platform's report.
class StorageLocationManager : public StorageLocationManagerInterface {
 public:
  static constexpr int64_t kDownloadMinimumFreeSpace = 1'073'741'824;  // 1 GiB

  // What BenchmarkPath reports, in payload bytes per second.
  struct StorageBenchmarkResult {
    double writeSpeed = 0.0;
    double readSpeed = 0.0;  // 0 while writing
  };
  using BenchmarkProgress = std::function<void(double progress, StorageBenchmarkResult result)>;

  static constexpr const char* kBenchmarkFileName = "benchmark_write.tmp";
  static constexpr const char* kBenchmarkResultFileName = ".zqBenchmark";

  // The recording minimum comes from the platform's physical memory; nothing is connected yet.
  StorageLocationManager();
  ~StorageLocationManager() override;
  StorageLocationManager(const StorageLocationManager&) = delete;
  StorageLocationManager& operator=(const StorageLocationManager&) = delete;

  // A quarter of the memory when it is above 2,000,000,000 bytes, else half of it (rounded
  // down), times four, at most 3 GiB (3,221,225,472 bytes).
  static int64_t MinimumFreeSpaceForMemory(int64_t physicalMemory);

  // Connects to the platform storage manager's drive reports (replacing an earlier connection) and
  // starts its discovery. Stop releases the connection and stops the discovery this instance
  // started; Start may follow again. Destruction stops.
  void Start();
  void Stop();

  int64_t GetMinimumFreeSpaceRequiredForRecording() const override { return mMinimumFreeSpaceForRecording; }
  // 0 for General, 1 GiB for Download, the recording minimum for Recording; another value throws
  // std::runtime_error "Unknown use case".
  int64_t GetMinimumFreeSpaceRequired(UseCase useCase) const;

  std::optional<StoragePartition> GetHighestPriorityValidPartition(UseCase useCase) const override;
  // The recording partitions of the internal-drive query, sorted by storage type and then by less
  // free space first, taken in three passes (network drives; USB and SD-card storage; the internal
  // drive) while they have the use case's free space. Throws "Unknown use case" as above.
  std::vector<StoragePartition> ListPrioritizedValidPartitions(UseCase useCase) const override;
  std::vector<StoragePartition> ListRecordingPartitions(ZqStorageManager::Query query) const override;
  // Emitted once, without arguments, per drives-changed report of the storage manager.
  ZqScopedConnection ConnectToPartitionsChanged(const ZqSlot<void()>& slot) override;

  // "<now as a file-name friendly UTC time, whole seconds>[_<identifier>]<suffix>", the identifier
  // only when not empty. Nothing is escaped: the caller makes the identifier safe for a file name.
  static std::string CreateFileName(const std::string& identifier, const std::string& suffix);

  // Writes a synthetic 4.0 sliced recording of about 320 MB into `directory`, reads it back and
  // checks it, reporting progress (writing from 0 to 0.5, reading from 0.5 to 1.0) with the speeds
  // measured so far. `keepRunning` (may be null) is read before every group of blocks written and
  // every block read; false ends the run at once, without the final report and without result.
  // With `storeResult` the speeds are written to ".zqBenchmark" ({"writeBenchmark",
  // "readBenchmark"}) in the directory. The test recording "benchmark_write.tmp" is removed in
  // every case. Failures are exceptions (the writer's and reader's, or std::runtime_error for data
  // that did not come back as written). Runs on the caller's thread.
  void BenchmarkPath(const std::filesystem::path& directory, const BenchmarkProgress& progress, const bool* keepRunning,
                     bool storeResult) const;

 private:
  const int64_t mMinimumFreeSpaceForRecording;
  ZqSignal<void()> mPartitionsChanged;
  std::mutex mStartMutex;
  ZqScopedConnection mDrivesChanged;
  // The storage manager whose discovery this instance started.
  std::shared_ptr<ZqStorageManager> mDiscovering;
};
