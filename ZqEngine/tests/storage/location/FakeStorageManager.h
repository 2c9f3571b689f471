#pragma once

// A platform storage manager whose external drives a test scripts: drives are attached, get
// partitions mounted and are removed, each change reported as the platform reports it. Unlike the
// desktop's, it lists the external partitions for the internal-drive query too (as a unit whose
// drives all take recordings does), so that the priority among them shows, and it lists the
// scripted drives only (the internal recording directory is a partition of no drive). Free space
// is that of the partitions' folders, as the platform measures it. It benchmarks by running the
// action's work and formats in one step; formatting is supported once switched on.

#include <zqf/platform/ZqStorageManager.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class FakeStorageManager : public ZqStorageManager {
 public:
  // Attaches the drive (without reporting) when it is new and adds the partition to it.
  void Add(const std::string& drive, Partition partition, ZqStorageType type = ZqStorageType::Unknown,
           DriveStatus status = DriveStatus::Valid) {
    std::lock_guard<std::mutex> lock(mMutex);
    StorageDrive& entry = Find(drive, type == ZqStorageType::Unknown ? partition.storageType : type, status);
    partition.parentDiskPath = drive;
    entry.partitions.push_back(std::move(partition));
  }
  // The drive appears without a mounted partition; reported.
  void Attach(const std::string& drive, ZqStorageType type, DriveStatus status = DriveStatus::RequiresBenchmarking) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      Find(drive, type, status);
    }
    ReportDrivesChanged();
  }
  // A partition of the drive is mounted; reported.
  void Mount(const std::string& drive, Partition partition) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      partition.parentDiskPath = drive;
      for (StorageDrive& entry : mDrives) {
        if (entry.diskPath == drive) entry.partitions.push_back(partition);
      }
    }
    ReportDrivesChanged();
  }
  // The drive and its partitions are gone; reported.
  void Remove(const std::string& drive) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      std::erase_if(mDrives, [&drive](const StorageDrive& entry) { return entry.diskPath == drive; });
    }
    ReportDrivesChanged();
  }
  // A report of the drives as they are.
  void Report() { ReportDrivesChanged(); }
  void SetStatus(const std::string& drive, DriveStatus status) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (StorageDrive& entry : mDrives) {
      if (entry.diskPath == drive) entry.status = status;
    }
  }
  void SetFormattingSupported(bool supported) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFormatting = supported;
  }
  std::vector<std::string> ReportedDrives() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReported;
  }

  void StartDiscovering() override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mDiscovering;
  }
  void StopDiscovering() override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mDiscovering > 0) --mDiscovering;
  }
  bool IsDiscovering() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDiscovering > 0;
  }
  StorageDrives ListStorageDrives(Query) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    StorageDrives drives;
    for (const StorageDrive& drive : mDrives) drives.push_back(std::make_shared<const StorageDrive>(drive));
    return drives;
  }
  // Nothing while discovery does not run; else the internal recording directory (when set),
  // then every scripted partition.
  std::vector<Partition> ListPartitions(Query) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Partition> partitions;
    if (mDiscovering == 0) return partitions;
    if (!mInternal.empty()) partitions.emplace_back(mInternal.string());
    for (const StorageDrive& drive : mDrives) {
      partitions.insert(partitions.end(), drive.partitions.begin(), drive.partitions.end());
    }
    return partitions;
  }
  std::filesystem::path GetInternalDriveDirectory() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mInternal;
  }
  // An empty path: no internal recording directory.
  void SetInternalDriveDirectory(std::filesystem::path folder) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mInternal = std::move(folder);
  }
  void HandleMalfunctioningDrive(const std::shared_ptr<const StorageDrive>& drive) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (drive) mReported.push_back(drive->diskPath);
  }
  std::set<DiskActionType> ListSupportedDiskActions() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    std::set<DiskActionType> supported{DiskActionType::Benchmark};
    if (mFormatting) supported.insert(DiskActionType::Format);
    return supported;
  }
  void RunFormatDiskAction(FormatDiskAction&, const std::shared_ptr<const StorageDrive>&) override {
    UpdateDiskActionProgress(0.5, "Formatting");
    SetDiskActionFinished();
  }
  void RunBenchmarkDiskAction(BenchmarkDiskAction& action, const std::shared_ptr<const StorageDrive>&) override {
    action.GetWork()([this](double progress) { UpdateDiskActionProgress(progress, "Benchmarking"); });
    SetDiskActionFinished();
  }

 private:
  void ReportDrivesChanged() { StorageDrivesChanged(ListStorageDrives(Query::All)); }
  StorageDrive& Find(const std::string& drive, ZqStorageType type, DriveStatus status) {
    for (StorageDrive& entry : mDrives) {
      if (entry.diskPath == drive) return entry;
    }
    StorageDrive added;
    added.diskPath = drive;
    added.storageType = type;
    added.status = status;
    mDrives.push_back(std::move(added));
    return mDrives.back();
  }

  mutable std::mutex mMutex;
  std::vector<StorageDrive> mDrives;
  std::vector<std::string> mReported;
  std::filesystem::path mInternal;
  int mDiscovering = 0;
  bool mFormatting = false;
};
