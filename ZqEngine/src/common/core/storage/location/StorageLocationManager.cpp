/*
 * Ranks the partitions that recordings can go to and passes drive changes on to its listeners.
 * Each listing asks the platform's storage manager afresh, keeps the partitions meant for
 * recording, and sorts and filters them by type and free space; the single best partition is
 * simply the first of that list. Start connects to drive changes and holds one start of the
 * discovery, and Stop, which the destructor also calls, gives both back. Listings do not check
 * whether Start has run.
 */
#include <core/storage/location/StorageLocationManager.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

constexpr int64_t kSmallMemory = 2'000'000'000LL;
constexpr int64_t kMostFreeSpaceRequired = 3'221'225'472LL;  // 3 GiB

int StorageTypeNumber(const StoragePartition& partition) { return static_cast<int>(partition.storageType); }

}  // namespace

StorageLocationManager::StorageLocationManager()
    : mMinimumFreeSpaceForRecording(
          MinimumFreeSpaceForMemory(static_cast<int64_t>(ZqPlatform::GetInstance()->GetPhysicalSystemMemory()))) {}

StorageLocationManager::~StorageLocationManager() { Stop(); }

// Takes a quarter of the memory, or half of it up to 2,000,000,000 bytes, times four, with 3 GiB
// as the upper limit. 1,000,000,000 bytes of memory need 2,000,000,000 free, 2,400,000,000 need
// the same amount, and 8,000,000,000 are cut to 3,221,225,472.
int64_t StorageLocationManager::MinimumFreeSpaceForMemory(int64_t physicalMemory) {
  const int64_t share = physicalMemory > kSmallMemory ? physicalMemory / 4 : physicalMemory / 2;
  return std::min(share * 4, kMostFreeSpaceRequired);
}

void StorageLocationManager::Start() {
  const std::shared_ptr<ZqStorageManager> storage = ZqPlatform::GetInstance()->GetStorageManager();
  // The drive list itself is not needed: listings ask the storage manager afresh.
  ZqScopedConnection connection =
      storage->ConnectToStorageDrivesChanged([this](const ZqStorageManager::StorageDrives&) { mPartitionsChanged(); });
  std::shared_ptr<ZqStorageManager> previous;
  {
    // The lock covers only the swap of the two members; the calls that start and stop discovery
    // run outside it.
    std::lock_guard<std::mutex> lock(mStartMutex);
    mDrivesChanged = std::move(connection);
    previous = std::exchange(mDiscovering, storage);
  }
  // Discovery is counted by the storage manager: each instance holds one start of it.
  storage->StartDiscovering();
  // On a repeated Start the new start is taken before the earlier one is given back, so this
  // instance's share of the count goes from 1 to 2 to 1 and does not touch 0 in between.
  if (previous) previous->StopDiscovering();
}

void StorageLocationManager::Stop() {
  std::shared_ptr<ZqStorageManager> started;
  {
    std::lock_guard<std::mutex> lock(mStartMutex);
    mDrivesChanged = ZqScopedConnection();
    // The move leaves the member null, so a second Stop, or the destructor after a Stop, does not
    // stop discovery twice.
    started = std::move(mDiscovering);
  }
  if (started) started->StopDiscovering();
}

int64_t StorageLocationManager::GetMinimumFreeSpaceRequired(UseCase useCase) const {
  switch (useCase) {
    case UseCase::General:
      return 0;
    case UseCase::Recording:
      return GetMinimumFreeSpaceRequiredForRecording();
    case UseCase::Download:
      return kDownloadMinimumFreeSpace;
  }
  // Reached only by a value outside the enumeration.
  throw std::runtime_error("Unknown use case");
}

std::optional<StoragePartition> StorageLocationManager::GetHighestPriorityValidPartition(UseCase useCase) const {
  std::vector<StoragePartition> valid = ListPrioritizedValidPartitions(useCase);
  if (valid.empty()) return std::nullopt;
  // The list is local, so its first entry can be moved out.
  return std::move(valid.front());
}

std::vector<StoragePartition> StorageLocationManager::ListPrioritizedValidPartitions(UseCase useCase) const {
  const std::vector<StoragePartition> listed = ListRecordingPartitions(kRecordingQuery);
  const uint64_t minimum = static_cast<uint64_t>(GetMinimumFreeSpaceRequired(useCase));
  // The sort works on one reading per partition: free space that changes while it compares would
  // break the sort's order. The passes below read it again.
  std::vector<std::pair<uint64_t, const StoragePartition*>> sorted;
  // The entries point into the listed partitions, which therefore have to stay unchanged until the
  // passes are done.
  sorted.reserve(listed.size());
  for (const StoragePartition& partition : listed) {
    sorted.emplace_back(ZqFileSystemUtils::GetFreeSpace(partition.path), &partition);
  }
  // Orders by type number, then by free space with the smallest first: of two internal drives with
  // 5 GB and 50 GB free, the one with 5 GB comes first.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a.second->storageType != b.second->storageType)
      return StorageTypeNumber(*a.second) < StorageTypeNumber(*b.second);
    return a.first < b.first;
  });
  std::vector<StoragePartition> valid;
  // Each pass appends the partitions of its types in sorted order, so the order of the passes sets
  // the priority: network drives, then USB and SD storage, then internal drives. A type that no
  // pass names is left out. Free space equal to the minimum is enough, and the minimum of 0 for
  // general use rules out nothing.
  const auto pass = [&](auto wanted) {
    for (const auto& entry : sorted) {
      const StoragePartition& partition = *entry.second;
      if (wanted(partition.storageType) && ZqFileSystemUtils::GetFreeSpace(partition.path) >= minimum) {
        valid.push_back(partition);
      }
    }
  };
  pass([](ZqStorageType type) { return type == ZqStorageType::NetworkDrive; });
  pass([](ZqStorageType type) {
    return type == ZqStorageType::RemovableUSBStorage || type == ZqStorageType::NonRemovableSDCardStorage ||
           type == ZqStorageType::RemovableSDCardStorage;
  });
  pass([](ZqStorageType type) { return type == ZqStorageType::InternalDrive; });
  return valid;
}

std::vector<StoragePartition> StorageLocationManager::ListRecordingPartitions(ZqStorageManager::Query query) const {
  std::vector<StoragePartition> partitions = ZqPlatform::GetInstance()->GetStorageManager()->ListPartitions(query);
  std::erase_if(partitions, [](const StoragePartition& partition) {
    return partition.usage != ZqStorageManager::PartitionUsageType::Recording;
  });
  return partitions;
}

ZqScopedConnection StorageLocationManager::ConnectToPartitionsChanged(const ZqSlot<void()>& slot) {
  return ZqScopedConnection::Create(mPartitionsChanged.connect(slot));
}

// The time comes first, then the identifier: "a" with ".x" gives the time followed by "_a.x", and
// an empty identifier drops the underscore as well. Calls with equal arguments get the same name
// if their time text is the same, so the name alone does not guarantee a new file.
std::string StorageLocationManager::CreateFileName(const std::string& identifier, const std::string& suffix) {
  std::string name = ZqTimestamp::Now().ToFileNameFriendlyUtcString(0);
  if (!identifier.empty()) {
    name.append("_");
    name.append(identifier);
  }
  name.append(suffix);
  return name;
}
