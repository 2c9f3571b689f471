#pragma once

#include <core/storage/location/StorageLocationManagerInterface.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

// The space of one partition that can hold recordings.
struct ZqPartitionSpaceInfo {
  std::filesystem::path path;  // lexically normal, without a trailing separator
  uint64_t capacity = 0;       // bytes of the file system
  uint64_t available = 0;      // bytes free for an unprivileged writer
};

// The answer of DiskSpaceInfoProvider: one entry per distinct partition path, in the order the
// partitions were first met, and the last stored average data rate (0 when none).
struct ZqDiskSpaceInfo {
  std::vector<ZqPartitionSpaceInfo> partitions;
  double averageDataRate = 0.0;  // bytes per second
};

// How large and how free the recording partitions are, and the average rate at which recordings
// were last written, kept under "LastAverageDataRate" ({"dataRateInBytesPerSecond": rate}) in the
// atomic key-value store so that it survives a restart. A small value: copy it freely; no state of
// its own and no lock.
class DiskSpaceInfoProvider {
 public:
  using BytesPerSecond = double;

  static constexpr const char* kDataRateKey = "LastAverageDataRate";
  static constexpr const char* kDataRateField = "dataRateInBytesPerSecond";

  explicit DiskSpaceInfoProvider(std::shared_ptr<const StorageLocationManagerInterface> locations);

  // Read anew on every call. Never throws for a partition or a rate that cannot be read: an
  // unreadable partition has capacity and available 0 (logged as a warning), an unreadable rate
  // is 0 (logged as an error unless the record is missing or does not parse).
  ZqDiskSpaceInfo GetDiskSpaceInfo() const;
  // Stores the rate as given, replacing the previous one; errors of the store pass on.
  void UpdateDataWriteRate(BytesPerSecond rate);

 private:
  std::shared_ptr<const StorageLocationManagerInterface> mLocations;
};
