#include <core/storage/location/StorageLocationManager.h>

#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

constexpr uint64_t kOneGiB = 1'073'741'824ULL;
constexpr uint64_t kSmallMemory = 2'000'000'000ULL;
constexpr uint64_t kMostFreeSpaceRequired = 3ULL * kOneGiB;

// Lower ranks are tried first; none for a type that never takes recordings.
std::optional<int> PriorityRank(ZqStorageType type) {
  switch (type) {
    case ZqStorageType::NetworkDrive:
      return 0;
    case ZqStorageType::RemovableUSBStorage:
      return 1;
    case ZqStorageType::NonRemovableSDCardStorage:
      return 2;
    case ZqStorageType::RemovableSDCardStorage:
      return 3;
    case ZqStorageType::InternalDrive:
      return 4;
    case ZqStorageType::Unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace

StorageLocationManager::StorageLocationManager(uint64_t physicalMemory, std::shared_ptr<ZqStorageManager> storage)
    : mStorage(std::move(storage)),
      mMinimumFreeSpaceForRecording(MinimumFreeSpaceForMemory(physicalMemory)),
      mStorageChanged(std::make_unique<StorageChangeRelay>(mStorage)) {}

ZqScopedConnection StorageLocationManager::ConnectToStorageChanged(const std::function<void()>& callback) {
  return mStorageChanged->Connect(callback);
}

uint64_t StorageLocationManager::MinimumFreeSpaceForMemory(uint64_t physicalMemory) {
  const uint64_t minimum = physicalMemory <= kSmallMemory ? 2 * physicalMemory : physicalMemory / 4 * 4;
  return std::min(minimum, kMostFreeSpaceRequired);
}

std::vector<StoragePartition> StorageLocationManager::ListRecordingPartitions(int query) const {
  std::vector<StoragePartition> partitions = mStorage->ListPartitions(static_cast<ZqStorageManager::Query>(query));
  std::erase_if(partitions, [](const StoragePartition& partition) {
    return partition.usageType != ZqStorageManager::PartitionUsageType::Recording;
  });
  return partitions;
}

std::vector<StoragePartition> StorageLocationManager::GetPrioritizedValidPartitions(int useCase) const {
  uint64_t minimum = 0;
  switch (useCase) {
    case kNoMinimumUseCase:
      break;
    case kRecordingUseCase:
      minimum = mMinimumFreeSpaceForRecording;
      break;
    case kMinimumOneGiBUseCase:
      minimum = kOneGiB;
      break;
    default:
      throw std::runtime_error("Unknown use case");
  }
  std::vector<std::pair<int, StoragePartition>> ranked;
  for (StoragePartition& partition :
       ListRecordingPartitions(static_cast<int>(ZqStorageManager::Query::InternalRecordingDirectory))) {
    const std::optional<int> rank = PriorityRank(partition.storageType);
    if (rank && mStorage->GetAvailableBytes(partition) >= minimum) ranked.emplace_back(*rank, std::move(partition));
  }
  // Stable: partitions of one type keep the storage manager's order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<StoragePartition> valid;
  valid.reserve(ranked.size());
  for (auto& entry : ranked) valid.push_back(std::move(entry.second));
  return valid;
}

std::optional<StoragePartition> StorageLocationManager::GetHighestPriorityValidPartition(int useCase) const {
  std::vector<StoragePartition> valid = GetPrioritizedValidPartitions(useCase);
  if (valid.empty()) return std::nullopt;
  return std::move(valid.front());
}

std::string StorageLocationManager::CreateFileName(const std::string& identifier, const std::string& extension) {
  std::string name = ZqTimestamp::Now().ToFileNameFriendlyUtcString(0);
  if (!identifier.empty()) {
    name.append("_");
    name.append(identifier);
  }
  name.append(extension);
  return name;
}
