#include <zqf/platform/ZqStorageManager.h>

#include <system_error>
#include <utility>

namespace {

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ZqStorageManager>& Override() {
  static std::shared_ptr<ZqStorageManager> manager;
  return manager;
}

std::filesystem::path Normal(const std::string& path) {
  std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

bool ZqStorageManager::Partition::operator==(const Partition& other) const {
  return Normal(path) == Normal(other.path) && storageType == other.storageType && usageType == other.usageType &&
         fileSizeLimit == other.fileSizeLimit;
}

std::string ZqStorageManager::StorageTypeToString(ZqStorageType type) {
  switch (type) {
    case ZqStorageType::InternalDrive:
      return "InternalDrive";
    case ZqStorageType::RemovableUSBStorage:
      return "RemovableUSBStorage";
    case ZqStorageType::NonRemovableSDCardStorage:
      return "NonRemovableSDCardStorage";
    case ZqStorageType::RemovableSDCardStorage:
      return "RemovableSDCardStorage";
    case ZqStorageType::NetworkDrive:
      return "NetworkDrive";
    case ZqStorageType::Unknown:
      break;
  }
  return "Unknown";
}

std::vector<ZqStorageManager::Partition> ZqStorageManager::ListPartitions(Query) const {
  const std::optional<std::filesystem::path> internal = GetInternalRecordingDirectory();
  if (!internal || internal->empty()) return {};
  return {Partition{internal->string()}};
}

std::vector<std::shared_ptr<const ZqStorageManager::StorageDrive>> ZqStorageManager::ListDrives() const { return {}; }

uint64_t ZqStorageManager::GetAvailableBytes(const Partition& partition) const {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(partition.path, error);
  return error ? 0 : static_cast<uint64_t>(space.available);
}

void ZqStorageManager::ReportMalfunctioningDrive(const StorageDrive&) {}

std::shared_ptr<const ZqStorageManager::StorageDrive> ZqStorageManager::GetParentDriveForPartition(
    const Partition& partition) const {
  const std::filesystem::path wanted = Normal(partition.path);
  for (const auto& drive : ListDrives()) {
    for (const Partition& candidate : drive->partitions) {
      if (Normal(candidate.path) == wanted) return drive;
    }
  }
  return nullptr;
}

void ZqStorageManager::ReportMalfunctioningPartition(const Partition& partition) {
  if (const auto drive = GetParentDriveForPartition(partition)) ReportMalfunctioningDrive(*drive);
}

void ZqStorageManager::SetInternalRecordingDirectory(std::optional<std::filesystem::path> folder) {
  std::lock_guard<std::mutex> lock(mMutex);
  mInternalRecordingDirectory = std::move(folder);
}

std::optional<std::filesystem::path> ZqStorageManager::GetInternalRecordingDirectory() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mInternalRecordingDirectory;
}

std::shared_ptr<ZqStorageManager> ZqGetPlatformStorageManager() {
  static const std::shared_ptr<ZqStorageManager> platform = std::make_shared<ZqStorageManager>();
  std::lock_guard<std::mutex> lock(OverrideMutex());
  return Override() ? Override() : platform;
}

ZqScopedStorageManagerOverride::ZqScopedStorageManagerOverride(std::shared_ptr<ZqStorageManager> manager) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Override() = std::move(manager);
}

ZqScopedStorageManagerOverride::~ZqScopedStorageManagerOverride() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Override().reset();
}

uint64_t ZqStorageManager::SubscribeToDrivesChanged(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDrivesChanged.emplace(++mLastSubscription, std::move(callback));
  return mLastSubscription;
}

void ZqStorageManager::UnsubscribeFromDrivesChanged(uint64_t subscription) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDrivesChanged.erase(subscription);
}

void ZqStorageManager::NotifyDrivesChanged() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& entry : mDrivesChanged) callbacks.push_back(entry.second);
  }
  for (const auto& callback : callbacks) {
    if (callback) callback();
  }
}
