#include <zqf/platform/ZqStorageManager.h>

#include <zqf/log/ZqLog.h>

#include "zqf/platform/linux/ZqLinuxStorageManager.h"

#include <pthread.h>
#include <sys/vfs.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace {

// FAT file systems end a file at 4 GiB - 1 bytes.
constexpr long kMsdosMagic = 0x4d44;
constexpr uint64_t kFatFileSizeLimit = 4'294'967'295ULL;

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

uint64_t FileSizeLimit(const std::filesystem::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) == 0 && static_cast<long>(info.f_type) == kMsdosMagic) return kFatFileSizeLimit;
  return std::numeric_limits<uint64_t>::max();
}

}  // namespace

bool ZqStorageManager::Partition::operator==(const Partition& other) const {
  return Normal(path) == Normal(other.path) && storageType == other.storageType && usageType == other.usageType &&
         fileSizeLimit == other.fileSizeLimit;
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

ZqStorageManager::ZqStorageManager() = default;

ZqStorageManager::~ZqStorageManager() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    finished = std::move(mDiskActionThread);
  }
  if (finished.joinable()) {
    if (finished.get_id() == std::this_thread::get_id()) {
      finished.detach();
    } else {
      finished.join();
    }
  }
}

void ZqStorageManager::StartDiscovering() {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    first = mDiscoveryCount++ == 0;
  }
  if (first) OnDiscoveryStarted();
}

void ZqStorageManager::StopDiscovering() {
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mDiscoveryCount == 0) return;
    last = --mDiscoveryCount == 0;
  }
  if (last) OnDiscoveryStopped();
}

bool ZqStorageManager::IsDiscovering() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDiscoveryCount > 0;
}

ZqScopedConnection ZqStorageManager::ConnectToStorageDrivesChanged(const ZqSlot<void(const StorageDrives&)>& slot) {
  return ZqScopedConnection::Create(mDrivesChanged.connect(slot));
}

void ZqStorageManager::ReportDrivesChanged() { mDrivesChanged(GetExternalStorageDrives(Query::AllDrives)); }

std::vector<ZqStorageManager::Partition> ZqStorageManager::ListPartitions(Query query) const {
  if (!IsDiscovering()) return {};
  std::vector<Partition> partitions;
  const std::optional<std::filesystem::path> internal = GetInternalRecordingDirectory();
  if (internal && !internal->empty()) {
    partitions.push_back(Partition{internal->string(), ZqStorageType::InternalDrive, PartitionUsageType::Recording,
                                   FileSizeLimit(*internal)});
  }
  if (query == Query::AllDrives) {
    for (const auto& drive : GetExternalStorageDrives(Query::AllDrives)) {
      partitions.insert(partitions.end(), drive->partitions.begin(), drive->partitions.end());
    }
  }
  return partitions;
}

ZqStorageManager::StorageDrives ZqStorageManager::GetExternalStorageDrives(Query) const { return {}; }

std::shared_ptr<const ZqStorageManager::StorageDrive> ZqStorageManager::GetParentDriveForPartition(
    const Partition& partition) const {
  const std::filesystem::path wanted = Normal(partition.path);
  for (const auto& drive : GetExternalStorageDrives(Query::AllDrives)) {
    for (const Partition& candidate : drive->partitions) {
      if (Normal(candidate.path) == wanted) return drive;
    }
  }
  return nullptr;
}

void ZqStorageManager::ReportMalfunctioningDrive(const StorageDrive&) {}

std::optional<std::filesystem::path> ZqStorageManager::GetInternalRecordingDirectory() const {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mInternalDirectorySet) return mInternalRecordingDirectory;
  }
  return DefaultInternalRecordingDirectory();
}

void ZqStorageManager::SetInternalRecordingDirectory(std::optional<std::filesystem::path> folder) {
  std::lock_guard<std::mutex> lock(mMutex);
  mInternalDirectorySet = folder.has_value();
  mInternalRecordingDirectory = std::move(folder);
}

bool ZqStorageManager::IsDiskActionSupported(DiskActionType type) const { return type == DiskActionType::Benchmark; }

void ZqStorageManager::FormatDrive(const StorageDrive&, const std::function<void(double, const std::string&)>&) {
  throw std::runtime_error("StorageManager does not support formatting.");
}

bool ZqStorageManager::RunDiskActionAsync(std::unique_ptr<DiskAction> action,
                                          const std::shared_ptr<const StorageDrive>& drive) {
  if (!action || !drive) throw std::invalid_argument("ZqStorageManager::RunDiskActionAsync: no action or no drive");
  std::thread previous;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mDiskActionRunning) return false;
    mDiskActionRunning = true;
    previous = std::move(mDiskActionThread);
  }
  if (previous.joinable()) {
    // The previous action's thread has ended its work; it may be the caller itself (a slot of its
    // last report).
    if (previous.get_id() == std::this_thread::get_id()) {
      previous.detach();
    } else {
      previous.join();
    }
  }
  std::thread worker([this, action = std::shared_ptr<DiskAction>(std::move(action)), drive] {
    pthread_setname_np(pthread_self(), "ZqDiskAction");
    const DiskActionType type = action->GetType();
    DiskActionProgress last{type, drive->path, "Started", 0.0};
    ReportProgress(last);
    const auto report = [&](double progress, const std::string& message) {
      last = DiskActionProgress{type, drive->path, message, progress};
      ReportProgress(last);
    };
    DiskActionProgress finished{type, drive->path, "Finished", 1.0};
    try {
      if (type == DiskActionType::Format) {
        FormatDrive(*drive, report);
      } else if (const auto* benchmark = dynamic_cast<const BenchmarkDiskAction*>(action.get());
                 benchmark != nullptr && benchmark->GetWork()) {
        benchmark->GetWork()([&](double progress) { report(progress, "Benchmarking"); });
      } else {
        throw std::runtime_error("Unsupported disk action");
      }
    } catch (const std::exception& error) {
      ZqPrintError("Disk action on %s failed: %s", drive->path.c_str(), error.what());
      finished.message = std::string("Failed: ") + error.what();
    }
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDiskActionRunning = false;
      mDiskActionProgress = finished;
    }
    mDiskActionProgressSignal(finished);
  });
  std::lock_guard<std::mutex> lock(mMutex);
  mDiskActionThread = std::move(worker);
  return true;
}

void ZqStorageManager::ReportProgress(const DiskActionProgress& progress) {
  // The end is reported once, by the action's thread when the work returns.
  if (progress.progress >= 1.0) return;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mDiskActionProgress = progress;
  }
  mDiskActionProgressSignal(progress);
}

ZqScopedConnection ZqStorageManager::ConnectToDiskActionProgress(const ZqSlot<void(const DiskActionProgress&)>& slot) {
  return ZqScopedConnection::Create(mDiskActionProgressSignal.connect(slot));
}

std::optional<ZqStorageManager::DiskActionProgress> ZqStorageManager::GetDiskActionProgress() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDiskActionProgress;
}

std::shared_ptr<ZqStorageManager> ZqGetPlatformStorageManager() {
  static const std::shared_ptr<ZqStorageManager> platform = std::make_shared<ZqLinuxStorageManager>();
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
