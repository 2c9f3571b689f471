#pragma once

#include <zqf/platform/ZqStorageManager.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <cstdint>
#include <optional>
#include <vector>

// A partition (a folder on a volume) that can hold recordings.
using StoragePartition = ZqStorageManager::Partition;

// Where the engine puts data on disk: the partitions that can hold recordings, in priority order,
// and the one a new file of a use case goes to. Implementations protect themselves; any thread.
class StorageLocationManagerInterface {
 public:
  // What a location is wanted for, by the free space it must have (32-bit; the numbers are stable).
  enum UseCase : int32_t {
    General = 0,    // no minimum: the file-session cache, browsing the local archive
    Recording = 1,  // the recording minimum: recordings, their side files, exports
    Download = 2,   // 1 GiB: downloads and relayed live sources opened in the source browser
  };
  // The query of the recording partitions that the services list (the internal drive only).
  static constexpr ZqStorageManager::Query kRecordingQuery = ZqStorageManager::Query::InternalOnly;

  virtual ~StorageLocationManagerInterface() = default;

  // The first of ListPrioritizedValidPartitions; none when no partition can take a new file.
  virtual std::optional<StoragePartition> GetHighestPriorityValidPartition(UseCase useCase) const = 0;
  // The recording partitions that have the use case's free space, by priority. By default the
  // highest-priority one alone.
  virtual std::vector<StoragePartition> ListPrioritizedValidPartitions(UseCase useCase) const;
  // The storage manager's partitions of the query whose usage type is Recording, in its order.
  virtual std::vector<StoragePartition> ListRecordingPartitions(ZqStorageManager::Query query) const = 0;
  // The slot runs, on the thread of the platform's report, each time the platform reports a
  // changed list of drives, until the connection goes. Never by default.
  virtual ZqScopedConnection ConnectToPartitionsChanged(const ZqSlot<void()>& slot);
  // The free bytes a partition needs to take a new recording; none by default.
  virtual int64_t GetMinimumFreeSpaceRequiredForRecording() const { return 0; }
};
