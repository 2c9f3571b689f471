#include <zqf/platform/ZqStorageManager.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <exception>
#include <stdexcept>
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

bool IsExternal(ZqStorageType type) {
  return type == ZqStorageType::RemovableUSBStorage || type == ZqStorageType::NonRemovableSDCardStorage ||
         type == ZqStorageType::RemovableSDCardStorage || type == ZqStorageType::NetworkDrive;
}

}  // namespace

bool ZqStorageManager::Partition::operator==(const Partition& other) const {
  return deviceName == other.deviceName && Normal(path) == Normal(other.path) &&
         Normal(parentDiskPath) == Normal(other.parentDiskPath) && storageType == other.storageType &&
         usage == other.usage && fileSizeLimit == other.fileSizeLimit;
}

void ZqStorageManager::FormatDiskAction::Run(ZqStorageManager& manager,
                                             const std::shared_ptr<const StorageDrive>& drive) {
  manager.RunFormatDiskAction(*this, drive);
}

void ZqStorageManager::BenchmarkDiskAction::Run(ZqStorageManager& manager,
                                                const std::shared_ptr<const StorageDrive>& drive) {
  manager.RunBenchmarkDiskAction(*this, drive);
}

std::string ZqStorageManager::StorageTypeToString(ZqStorageType type) {
  switch (type) {
    case ZqStorageType::Unknown:
      return "Unknown";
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
  }
  throw std::runtime_error("Unrecognized storage type.");
}

std::string ZqStorageManager::PartitionUsageTypeToString(PartitionUsageType type) {
  switch (type) {
    case PartitionUsageType::Recording:
      return "Recording";
    case PartitionUsageType::Logging:
      return "Logging";
    case PartitionUsageType::Ignored:
      return "Ignored";
    case PartitionUsageType::Other:
      return "Other";
  }
  throw std::runtime_error("Unrecognized partition usage type.");
}

std::shared_ptr<const ZqStorageManager::StorageDrive> ZqStorageManager::GetParentDriveForPartition(
    const Partition& partition) const {
  const std::filesystem::path wanted = Normal(partition.parentDiskPath);
  for (const auto& drive : ListStorageDrives(Query::All)) {
    if (Normal(drive->diskPath) == wanted) return drive;
  }
  return nullptr;
}

std::set<ZqStorageManager::DiskActionType> ZqStorageManager::ListSupportedDiskActions() const { return {}; }

std::optional<ZqStorageManager::DiskActionProgress> ZqStorageManager::GetDiskActionProgress() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDiskActionProgress;
}

void ZqStorageManager::HandleMalfunctioningDrive(const std::shared_ptr<const StorageDrive>&) {}

void ZqStorageManager::ReportMalfunctioningDrive(const Partition& partition) {
  HandleMalfunctioningDrive(GetParentDriveForPartition(partition));
}

std::shared_ptr<ZqScsiController> ZqStorageManager::GetScsiController() const { return nullptr; }

void ZqStorageManager::RunFormatDiskAction(FormatDiskAction&, const std::shared_ptr<const StorageDrive>&) {
  throw std::runtime_error("FormatDiskAction not implemented on platform.");
}

void ZqStorageManager::RunBenchmarkDiskAction(BenchmarkDiskAction&, const std::shared_ptr<const StorageDrive>&) {
  throw std::runtime_error("BenchmarkDiskAction not implemented on platform.");
}

ZqStorageManager::StorageDrives ZqStorageManager::GetExternalStorageDrives(Query query) const {
  StorageDrives external;
  for (auto& drive : ListStorageDrives(query)) {
    if (IsExternal(drive->storageType)) external.push_back(std::move(drive));
  }
  return external;
}

std::optional<ZqStorageManager::Partition> ZqStorageManager::GetInternalRecordingPartition(Query query) const {
  for (const auto& drive : ListStorageDrives(query)) {
    if (drive->storageType != ZqStorageType::InternalDrive) continue;
    for (const Partition& partition : drive->partitions) {
      if (partition.usage == PartitionUsageType::Recording) return partition;
    }
  }
  return std::nullopt;
}

bool ZqStorageManager::IsDiskActionSupported(DiskActionType type) const {
  return ListSupportedDiskActions().count(type) > 0;
}

bool ZqStorageManager::RunDiskActionAsync(std::unique_ptr<DiskAction> action,
                                          const std::shared_ptr<const StorageDrive>& drive) {
  if (!action || !drive) throw std::invalid_argument("ZqStorageManager::RunDiskActionAsync: no action or no drive");
  const std::shared_ptr<ZqStorageManager> self = weak_from_this().lock();
  if (!self)
    throw std::logic_error("ZqStorageManager::RunDiskActionAsync: the manager is not owned by a shared pointer");
  if (!SetDiskActionStarted(action->GetType(), drive->diskPath)) return false;
  std::shared_ptr<DiskAction> owned = std::move(action);
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [self, owned, drive] {
            try {
              owned->Run(*self, drive);
            } catch (const std::exception& error) {
              ZqPrintError("Error running disk action: %s", error.what());
              self->SetDiskActionFailed();
            }
          },
          "DiskAction");
  return true;
}

bool ZqStorageManager::SetDiskActionStarted(DiskActionType type, const std::string& diskPath) {
  DiskActionProgress copy;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mDiskActionProgress) return false;
    mDiskActionProgress = DiskActionProgress{type, diskPath, "Starting...", 0.0};
    copy = *mDiskActionProgress;
  }
  DiskActionProgressChanged(copy);
  return true;
}

void ZqStorageManager::UpdateDiskActionProgress(double fraction, const std::string& message) {
  DiskActionProgress copy;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mDiskActionProgress) return;
    mDiskActionProgress->message = message;
    mDiskActionProgress->progress = fraction < 0.999 ? fraction : 0.999;
    copy = *mDiskActionProgress;
  }
  DiskActionProgressChanged(copy);
}

void ZqStorageManager::SetDiskActionFinished() {
  DiskActionProgress copy;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mDiskActionProgress) return;
    mDiskActionProgress->message = "Done";
    mDiskActionProgress->progress = 1.0;
    copy = *mDiskActionProgress;
    mDiskActionProgress.reset();
  }
  DiskActionProgressChanged(copy);
}

void ZqStorageManager::SetDiskActionFailed() {
  ZqPrintError("Setting disk action failed.");
  DiskActionProgress copy;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mDiskActionProgress) return;
    mDiskActionProgress->message = "Failed";
    mDiskActionProgress->progress = 0.0;
    copy = *mDiskActionProgress;
    mDiskActionProgress.reset();
  }
  DiskActionProgressChanged(copy);
}

ZqScopedConnection ZqStorageManager::ConnectToStorageDrivesChanged(const ZqSlot<void(const StorageDrives&)>& slot) {
  return ZqScopedConnection::Create(StorageDrivesChanged.connect(slot));
}

ZqScopedConnection ZqStorageManager::ConnectToDiskActionProgress(const ZqSlot<void(const DiskActionProgress&)>& slot) {
  return ZqScopedConnection::Create(DiskActionProgressChanged.connect(slot));
}

ZqScopedStorageManagerOverride::ZqScopedStorageManagerOverride(std::shared_ptr<ZqStorageManager> manager) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Override() = std::move(manager);
}

ZqScopedStorageManagerOverride::~ZqScopedStorageManagerOverride() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Override().reset();
}

std::shared_ptr<ZqStorageManager> ZqScopedStorageManagerOverride::Current() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  return Override();
}
