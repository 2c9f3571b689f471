#include "zqf/platform/linux/ZqLinuxStorageManager.h"

#include <zqf/filesystem/ZqFstream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqValue.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace {

constexpr const char* kBenchmarkMarker = ".zqBenchmark";
constexpr const char* kStartSignature = "virtual void ZqLinuxStorageManager::StartDiscovering()";
constexpr const char* kSetSignature =
    "virtual void ZqLinuxStorageManager::SetInternalDriveDirectory(std::filesystem::path)";
constexpr const char* kRedirectWarning =
    "%s : Permission denied when creating directory %s, redirecting to ~/Desktop/Recordings";

// The kernel's own file systems, which hold no user files.
const std::set<std::string>& PseudoFileSystems() {
  static const std::set<std::string> names = {"autofs",   "binfmt_misc", "bpf",        "cgroup",   "cgroup2",
                                              "configfs", "debugfs",     "devpts",     "devtmpfs", "efivarfs",
                                              "fusectl",  "hugetlbfs",   "mqueue",     "nsfs",     "proc",
                                              "pstore",   "rpc_pipefs",  "securityfs", "sysfs",    "tracefs"};
  return names;
}

bool IsFat(const std::string& type) { return type == "vfat" || type == "msdos"; }

bool IsExternalKind(ZqStorageType type) {
  return type == ZqStorageType::RemovableUSBStorage || type == ZqStorageType::NonRemovableSDCardStorage ||
         type == ZqStorageType::RemovableSDCardStorage;
}

bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto normal = [](const std::filesystem::path& path) {
    std::filesystem::path plain = path.lexically_normal();
    if (!plain.has_filename() && plain.has_relative_path()) plain = plain.parent_path();
    return plain;
  };
  return normal(a) == normal(b);
}

// Lists the folder to find out whether it can be read; throws when not.
void TestAccess(const std::filesystem::path& folder) {
  std::filesystem::directory_iterator entries(folder);
  (void)entries;
}

std::optional<ZqKeyValueList> ReadPreferences(const std::filesystem::path& file) {
  ZqIfstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    ZqValue value = ZqBinaryParser::ParseAsZqValue(bytes.data(), bytes.size());
    return std::move(value).GetKeyValueList();
  } catch (const std::exception&) {
    // A file that cannot be parsed leaves the defaults.
    return std::nullopt;
  }
}

bool IsMediaPath(const std::filesystem::path& path) {
  const std::string text = path.lexically_normal().string();
  return text.rfind("/media/", 0) == 0 || text.rfind("/run/media/", 0) == 0;
}

ZqStorageType TypeOnVolumes(const ZqLinuxMountTable& table, const std::filesystem::path& path) {
  const std::optional<ZqLinuxMountTable::Mount> mount = table.FindMountHolding(path);
  if (!mount) return IsMediaPath(path) ? ZqStorageType::RemovableUSBStorage : ZqStorageType::Unknown;
  if (ZqLinuxMountTable::IsRemovableFileSystem(mount->fileSystemType)) return ZqStorageType::RemovableUSBStorage;
  if (PseudoFileSystems().count(mount->fileSystemType) > 0) return ZqStorageType::Unknown;
  return ZqStorageType::InternalDrive;
}

uint64_t LimitOnVolumes(const ZqLinuxMountTable& table, const std::filesystem::path& path) {
  const std::optional<ZqLinuxMountTable::Mount> mount = table.FindMountHolding(path);
  return mount && IsFat(mount->fileSystemType) ? ZqStorageManager::kFatFileSizeLimit
                                               : ZqStorageManager::kDefaultFileSizeLimit;
}

}  // namespace

ZqLinuxStorageManager::ZqLinuxStorageManager(Folders folders, std::filesystem::path sourceRoot,
                                             std::unique_ptr<ZqLinuxBlockDeviceAccess> access)
    : mFolders(std::move(folders)),
      mSourceRoot(std::move(sourceRoot)),
      mAccess(access ? std::move(access) : ZqCreateUdevBlockDeviceAccess(mSourceRoot / "proc/self/mountinfo")) {}

ZqLinuxStorageManager::~ZqLinuxStorageManager() {
  std::lock_guard<std::mutex> lock(mWatchMutex);
  if (mWatching.exchange(false)) mAccess->StopMonitoring();
  if (mWatcher.joinable()) mWatcher.join();
}

ZqStorageType ZqLinuxStorageManager::GetStorageType(const std::filesystem::path& path) const {
  return TypeOnVolumes(ZqLinuxMountTable::Read(mSourceRoot), path);
}

uint64_t ZqLinuxStorageManager::GetFilesizeLimit(const std::filesystem::path& path) const {
  return LimitOnVolumes(ZqLinuxMountTable::Read(mSourceRoot), path);
}

bool ZqLinuxStorageManager::IsWritable(const std::filesystem::path& path) const {
  const std::optional<ZqLinuxMountTable::Mount> mount = ZqLinuxMountTable::Read(mSourceRoot).FindMountHolding(path);
  if (!mount) return false;
  return mount->options != "ro" && mount->options.rfind("ro,", 0) != 0;
}

bool ZqLinuxStorageManager::IsRemovablePath(const std::filesystem::path& path) const {
  return GetStorageType(path) == ZqStorageType::RemovableUSBStorage || IsMediaPath(path);
}

ZqStorageManager::StorageDrives ZqLinuxStorageManager::BuildExternalDrives(
    const std::vector<ZqLinuxBlockDevice>& devices, const ZqLinuxMountTable& mounts) {
  std::vector<std::string> order;
  std::map<std::string, StorageDrive> drives;
  for (const ZqLinuxMountTable::Mount& mount : mounts.GetMounts()) {
    // The volume's own file system, not a folder of it bound elsewhere.
    if (!ZqLinuxMountTable::IsRemovableFileSystem(mount.fileSystemType) || mount.root != "/") continue;
    const ZqLinuxBlockDevice* device = nullptr;
    for (const ZqLinuxBlockDevice& candidate : devices) {
      if (candidate.major == mount.major && candidate.minor == mount.minor) device = &candidate;
    }
    const std::string disk = device != nullptr ? device->disk : mount.source;
    const ZqStorageType type = device != nullptr && IsExternalKind(device->storageType)
                                   ? device->storageType
                                   : ZqStorageType::RemovableUSBStorage;
    auto [found, added] = drives.try_emplace(disk);
    StorageDrive& drive = found->second;
    if (added) {
      order.push_back(disk);
      drive.diskPath = disk;
      drive.storageType = type;
    }
    Partition partition;
    partition.deviceName = device != nullptr ? device->node : mount.source;
    partition.path = mount.mountPoint.string();
    partition.parentDiskPath = disk;
    partition.storageType = drive.storageType;
    partition.usage = PartitionUsageType::Recording;
    partition.fileSizeLimit = IsFat(mount.fileSystemType) ? kFatFileSizeLimit : kDefaultFileSizeLimit;
    if (std::find(drive.partitions.begin(), drive.partitions.end(), partition) == drive.partitions.end()) {
      drive.partitions.push_back(std::move(partition));
    }
  }
  StorageDrives listed;
  for (const std::string& disk : order) {
    StorageDrive& drive = drives[disk];
    std::error_code error;
    drive.status =
        std::filesystem::exists(std::filesystem::path(drive.partitions.front().path) / kBenchmarkMarker, error)
            ? DriveStatus::Valid
            : DriveStatus::RequiresBenchmarking;
    drive.fileSizeLimit = drive.partitions.front().fileSizeLimit;
    listed.push_back(std::make_shared<const StorageDrive>(std::move(drive)));
  }
  return listed;
}

void ZqLinuxStorageManager::WritePreferences(const std::filesystem::path& file,
                                             const ZqKeyValueList& preferences) const {
  const ZqHeapDataBlock bytes = ZqBinaryWriter::WriteKeyValueList(preferences);
  // A write cut short leaves the previous choice whole.
  try {
    ZqIoUtils::ReplaceFileWithString(
        std::string_view(static_cast<const char*>(bytes.Data()), static_cast<size_t>(bytes.Size())), file);
  } catch (const std::exception& error) {
    throw std::runtime_error("Cannot write " + file.string() + ": " + error.what());
  }
}

void ZqLinuxStorageManager::ResolveRecordingsFolder() {
  const std::filesystem::path settings = mFolders.settings();
  const std::filesystem::path preferencesFile = settings / kPreferencesFileName;
  const std::filesystem::path fallback = mFolders.desktop() / kRecordingsFolderName;
  std::lock_guard<std::mutex> lock(mStateMutex);
  if (mRecordingsFolder.empty()) {
    std::error_code error;
    const std::filesystem::path earlier = settings / kRecordingsFolderName;
    mRecordingsFolder = fallback;
    if (std::optional<ZqKeyValueList> stored = ReadPreferences(preferencesFile)) {
      mPreferences = std::move(*stored);
      if (mPreferences.HasKey(kCurrentDirectoryKey) &&
          mPreferences.Get(kCurrentDirectoryKey).GetValueType() == ZqValue::ZqValueType::String) {
        mRecordingsFolder = mPreferences.Get(kCurrentDirectoryKey).GetString();
      }
    } else if (!std::filesystem::exists(preferencesFile, error) && std::filesystem::is_directory(earlier, error)) {
      // Recordings of earlier versions stay where they are.
      mRecordingsFolder = earlier;
      mPreferences.AddOrOverwrite({kCurrentDirectoryKey, earlier.string()});
      try {
        WritePreferences(preferencesFile, mPreferences);
      } catch (const std::exception& failure) {
        ZqPrintWarning("ZqLinuxStorageManager: %s", failure.what());
      }
    }
  }
  std::error_code error;
  if (!std::filesystem::is_directory(mRecordingsFolder, error)) {
    try {
      if (IsRemovablePath(mRecordingsFolder))
        throw std::runtime_error("We don't create directories in removable folder");
      if (mRecordingsFolder == fallback) {
        // A Linux desktop may have no desktop folder yet: the default is made with it.
        std::filesystem::create_directories(mRecordingsFolder);
      } else {
        std::filesystem::create_directory(mRecordingsFolder);
      }
    } catch (const std::exception&) {
      ZqPrintWarning(kRedirectWarning, kStartSignature, mRecordingsFolder.c_str());
      mRecordingsFolder = fallback;
      try {
        std::filesystem::create_directories(mRecordingsFolder);
        mPreferences.AddOrOverwrite({kCurrentDirectoryKey, mRecordingsFolder.string()});
        WritePreferences(preferencesFile, mPreferences);
      } catch (const std::exception&) {
        mRecordingsFolder.clear();
        std::filesystem::remove(preferencesFile, error);
      }
    }
  }
  if (mRecordingsFolder.empty()) return;
  try {
    TestAccess(mRecordingsFolder);
  } catch (const std::exception&) {
    ZqPrintWarning("We do not have permission to access files in %s", mRecordingsFolder.c_str());
    mRecordingsFolder.clear();
    mPreferences.AddOrOverwrite({kCurrentDirectoryKey, std::string()});
    try {
      WritePreferences(preferencesFile, mPreferences);
    } catch (const std::exception& failure) {
      ZqPrintWarning("ZqLinuxStorageManager: %s", failure.what());
    }
  }
}

void ZqLinuxStorageManager::StartDiscovering() {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (mDiscoveryCount++ > 0) return;
  }
  ResolveRecordingsFolder();
  std::lock_guard<std::mutex> watch(mWatchMutex);
  bool watched = true;
  try {
    mAccess->StartMonitoring();
  } catch (const std::exception& error) {
    // The drives present now are still listed.
    ZqPrintError("ZqLinuxStorageManager: drives are not watched: %s", error.what());
    watched = false;
  }
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mDiscovering = true;
  }
  Refresh(true);
  if (!watched) return;
  if (mWatcher.joinable()) mWatcher.join();
  mWatching = true;
  mWatcher = std::thread([this] { Watch(); });
}

void ZqLinuxStorageManager::StopDiscovering() {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (mDiscoveryCount == 0 || --mDiscoveryCount > 0) return;
  }
  {
    std::lock_guard<std::mutex> watch(mWatchMutex);
    if (mWatching.exchange(false)) mAccess->StopMonitoring();
    if (mWatcher.joinable() && mWatcher.get_id() != std::this_thread::get_id()) mWatcher.join();
  }
  std::lock_guard<std::mutex> lock(mStateMutex);
  mDiscovering = false;
  mExternalDrives.clear();
  // Looked up again (from the preferences) at the next start: the settings folder may be another.
  mRecordingsFolder.clear();
  mPreferences = ZqKeyValueList();
}

void ZqLinuxStorageManager::Refresh(bool report) {
  StorageDrives current = BuildExternalDrives(mAccess->ListDevices(), ZqLinuxMountTable::Read(mSourceRoot));
  size_t changes = 0;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (!mDiscovering) return;
    StorageDrives next;
    // Drives that stay keep their place; one report per drive gone, changed or new.
    for (const auto& known : mExternalDrives) {
      const auto same = std::find_if(current.begin(), current.end(),
                                     [&](const auto& drive) { return drive->diskPath == known->diskPath; });
      if (same == current.end()) {
        ++changes;
        continue;
      }
      if (!(**same == *known)) ++changes;
      next.push_back(*same);
      current.erase(same);
    }
    changes += current.size();
    next.insert(next.end(), current.begin(), current.end());
    mExternalDrives = std::move(next);
  }
  if (!report) return;
  for (size_t i = 0; i < changes; ++i) ReportDrives();
}

void ZqLinuxStorageManager::ReportDrives() { StorageDrivesChanged(ListStorageDrives(Query::InternalOnly)); }

void ZqLinuxStorageManager::Watch() {
  pthread_setname_np(pthread_self(), "ZqDriveWatch");
  while (mWatching) {
    if (!mAccess->WaitForChange(std::chrono::milliseconds(1000))) continue;
    try {
      if (mWatching) Refresh(true);
    } catch (const std::exception& error) {
      ZqPrintError("ZqLinuxStorageManager: reading the drives failed: %s", error.what());
    }
  }
}

ZqStorageManager::StorageDrives ZqLinuxStorageManager::ListStorageDrives(Query query) const {
  std::filesystem::path folder;
  StorageDrives external;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (!mDiscovering) return {};
    folder = mRecordingsFolder;
    if (query == Query::All) external = mExternalDrives;
  }
  StorageDrives drives;
  if (!folder.empty()) {
    const ZqLinuxMountTable table = ZqLinuxMountTable::Read(mSourceRoot);
    StorageDrive internal;
    Partition partition;
    partition.path = folder.string();
    partition.storageType = TypeOnVolumes(table, folder);
    partition.usage = PartitionUsageType::Recording;
    partition.fileSizeLimit = LimitOnVolumes(table, folder);
    internal.partitions.push_back(partition);
    internal.storageType = partition.storageType;
    internal.status = DriveStatus::Valid;
    internal.fileSizeLimit = partition.fileSizeLimit;
    drives.push_back(std::make_shared<const StorageDrive>(std::move(internal)));
  }
  drives.insert(drives.end(), external.begin(), external.end());
  return drives;
}

std::vector<ZqStorageManager::Partition> ZqLinuxStorageManager::ListPartitions(Query query) const {
  std::vector<Partition> partitions;
  for (const auto& drive : ListStorageDrives(query)) {
    partitions.insert(partitions.end(), drive->partitions.begin(), drive->partitions.end());
  }
  return partitions;
}

std::filesystem::path ZqLinuxStorageManager::GetInternalDriveDirectory() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mRecordingsFolder;
}

void ZqLinuxStorageManager::SetInternalDriveDirectory(std::filesystem::path folder) {
  const std::filesystem::path preferencesFile = mFolders.settings() / kPreferencesFileName;
  const std::filesystem::path fallback = mFolders.desktop() / kRecordingsFolderName;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (SamePath(folder, mRecordingsFolder)) return;
    mRecordingsFolder = std::move(folder);
    std::error_code error;
    const auto redirect = [&] {
      ZqPrintWarning(kRedirectWarning, kSetSignature, mRecordingsFolder.c_str());
      mRecordingsFolder = fallback;
      std::filesystem::create_directories(mRecordingsFolder, error);
    };
    if (std::filesystem::exists(mRecordingsFolder, error)) {
      try {
        TestAccess(mRecordingsFolder);
      } catch (const std::exception&) {
        redirect();
      }
    } else {
      try {
        if (IsRemovablePath(mRecordingsFolder)) {
          throw std::runtime_error("We don't create directories in removable folders");
        }
        std::filesystem::create_directory(mRecordingsFolder);
      } catch (const std::exception&) {
        redirect();
      }
    }
    mPreferences.AddOrOverwrite({kCurrentDirectoryKey, mRecordingsFolder.string()});
    try {
      WritePreferences(preferencesFile, mPreferences);
    } catch (const std::exception& failure) {
      ZqPrintWarning("ZqLinuxStorageManager: %s", failure.what());
    }
  }
  ReportDrives();
}
