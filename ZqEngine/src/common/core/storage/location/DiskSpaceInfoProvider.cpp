/*
 * Reports the space of the recording partitions together with the last stored average data rate.
 * Partitions come from the location manager at each call and their sizes from the file system, so
 * nothing is cached here. The rate passes through ZqKeyValueAtomicStore: UpdateDataWriteRate
 * writes it and GetDiskSpaceInfo reads it back, even after a restart.
 */
#include <core/storage/location/DiskSpaceInfoProvider.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>

#include <optional>
#include <system_error>
#include <utility>

namespace {

std::optional<DiskSpaceInfoProvider::BytesPerSecond> LoadAverageDataRate() {
  try {
    const ZqKeyValueList record = ZqKeyValueAtomicStore().Load(DiskSpaceInfoProvider::kDataRateKey);
    return record.Get(DiskSpaceInfoProvider::kDataRateField).GetDouble();
  } catch (const ZqKeyNotFoundException&) {
    return std::nullopt;
  } catch (const std::exception& error) {
    ZqPrintError("%s exception when reading LastAverageDataRate: %s",
                 "std::optional<DiskSpaceInfoProvider::BytesPerSecond> (anonymous namespace)::LoadAverageDataRate()",
                 error.what());
    return std::nullopt;
  }
}

// Lexically normal and without a trailing separator, so that "a/b/.." and "a/." name "a" too.
std::filesystem::path NormalPath(const std::string& path) {
  std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  // "/data/" has no file name after normalising and becomes "/data". The root "/" has no relative
  // part and is left as it is.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

DiskSpaceInfoProvider::DiskSpaceInfoProvider(std::shared_ptr<const StorageLocationManagerInterface> locations)
    : mLocations(std::move(locations)) {}

ZqDiskSpaceInfo DiskSpaceInfoProvider::GetDiskSpaceInfo() const {
  ZqDiskSpaceInfo info;
  const std::vector<StoragePartition> partitions =
      mLocations ? mLocations->ListRecordingPartitions(StorageLocationManagerInterface::kRecordingQuery)
                 : std::vector<StoragePartition>();
  for (const StoragePartition& partition : partitions) {
    ZqPartitionSpaceInfo entry;
    entry.path = NormalPath(partition.path);
    std::error_code error;
    // The overload with an error code does not throw for a missing or unmounted partition, so the
    // others are still reported.
    const std::filesystem::space_info space = std::filesystem::space(partition.path, error);
    if (error) {
      // The entry is still listed, with the size values it was created with.
      ZqPrintWarning("Failed to get space info for %s: %s", partition.path.c_str(), error.message().c_str());
    } else {
      entry.capacity = space.capacity;
      entry.available = space.available;
    }
    bool merged = false;
    for (ZqPartitionSpaceInfo& known : info.partitions) {
      // Paths that normalise to the same text share one entry: "/data" and "/data/" appear once,
      // at the place of the first and with the sizes read last.
      if (known.path == entry.path) {
        known.capacity = entry.capacity;
        known.available = entry.available;
        merged = true;
        break;
      }
    }
    if (!merged) info.partitions.push_back(std::move(entry));
  }
  // A rate that was never stored or cannot be read is reported as 0.0.
  info.averageDataRate = LoadAverageDataRate().value_or(0.0);
  return info;
}

// Replaces the stored record on each call; an exception from Store, such as for a failed
// replacement, passes out to the caller.
void DiskSpaceInfoProvider::UpdateDataWriteRate(BytesPerSecond rate) {
  ZqKeyValueAtomicStore().Store(kDataRateKey, ZqKeyValueList{{kDataRateField, rate}});
}
