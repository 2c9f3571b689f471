#pragma once

#include <zqf/platform/ZqStorageManager.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A partition (a folder on a volume) that can hold recordings.
using StoragePartition = ZqStorageManager::Partition;

// The storage locations of recordings as the disk space and metadata services see them: the
// partitions that can hold recordings, and the one a new file goes to. Implementations protect
// themselves; any thread.
class StorageLocationManagerInterface {
 public:
  // The query and use case values the services pass.
  static constexpr int kRecordingQuery = 1;
  static constexpr int kRecordingUseCase = 1;

  virtual ~StorageLocationManagerInterface() = default;

  // The partitions that can hold recordings, in priority order.
  virtual std::vector<StoragePartition> ListRecordingPartitions(int query) const = 0;
  // The first partition of the use case that can take a new file now; none when every one is
  // full (or there is none).
  virtual std::optional<StoragePartition> GetHighestPriorityValidPartition(int useCase) const = 0;
  // The free bytes a partition needs to take a new recording; none by default.
  virtual uint64_t GetMinimumFreeSpaceRequiredForRecording() const { return 0; }
  // The callback runs, on the thread of the platform's storage report, each time the platform
  // reports its list of drives, until the connection goes. Never by default.
  virtual ZqScopedConnection ConnectToStorageChanged(const std::function<void()>& callback) {
    (void)callback;
    return {};
  }
};
