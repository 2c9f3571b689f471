#pragma once

#include <core/storage/location/StorageChangeRelay.h>
#include <core/storage/location/StorageLocationManagerInterface.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The recording partitions of the machine as the platform's storage manager lists them, put in
// priority order: network drives first, then USB and SD-card storage, then the internal drive;
// partitions of unknown storage type never take recordings. A partition is valid for a use case
// while its volume has at least the use case's minimum of free bytes. No lock: the fields never
// change after construction, and the storage manager protects itself.
class StorageLocationManager : public StorageLocationManagerInterface {
 public:
  // The use cases of GetHighestPriorityValidPartition, by their minimum of free bytes.
  static constexpr int kNoMinimumUseCase = 0;      // any free space
  static constexpr int kMinimumOneGiBUseCase = 2;  // 1,073,741,824 bytes
  // kRecordingUseCase (1): GetMinimumFreeSpaceRequiredForRecording().

  // physicalMemory in bytes fixes the recording minimum.
  explicit StorageLocationManager(uint64_t physicalMemory,
                                  std::shared_ptr<ZqStorageManager> storage = ZqGetPlatformStorageManager());

  // Twice the memory up to 2,000,000,000 bytes, above it the memory rounded down to a multiple of
  // 4; never more than 3,221,225,472 bytes (3 GiB).
  static uint64_t MinimumFreeSpaceForMemory(uint64_t physicalMemory);
  uint64_t GetMinimumFreeSpaceRequiredForRecording() const override { return mMinimumFreeSpaceForRecording; }

  // The storage manager's partitions for the query (ZqStorageManager::Query) whose usage type is
  // Recording, whatever their free space, in its order. Its failures pass on.
  std::vector<StoragePartition> ListRecordingPartitions(int query) const override;
  // The recording partitions of the query InternalRecordingDirectory by priority, each only while
  // it has the use case's free space. Throws std::runtime_error "Unknown use case" for a use case not 0 to 2.
  std::vector<StoragePartition> GetPrioritizedValidPartitions(int useCase) const;
  // The first of GetPrioritizedValidPartitions; none when no partition can take a new file.
  std::optional<StoragePartition> GetHighestPriorityValidPartition(int useCase) const override;

  // "<now as a file-name friendly UTC time>[_<identifier>]<extension>", the identifier only when
  // it is not empty. The caller makes the identifier safe for a file name.
  static std::string CreateFileName(const std::string& identifier, const std::string& extension);

  const std::shared_ptr<ZqStorageManager>& GetStorageManager() const { return mStorage; }

  // The reports of the storage manager this one lists.
  ZqScopedConnection ConnectToStorageChanged(const std::function<void()>& callback) override;

 private:
  std::shared_ptr<ZqStorageManager> mStorage;
  uint64_t mMinimumFreeSpaceForRecording;
  std::unique_ptr<StorageChangeRelay> mStorageChanged;
};
