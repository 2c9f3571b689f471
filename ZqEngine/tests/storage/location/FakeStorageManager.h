#pragma once

// A platform storage manager whose external drives a test scripts: drives are attached, get
// partitions mounted and are removed, each change reported as the platform reports it. Unlike the
// desktop's, it lists the external partitions for the internal-drive query too (as a unit whose
// drives all take recordings does), so that the priority among them shows. Free space is that of
// the partitions' folders, as the platform measures it.

#include <zqf/platform/ZqStorageManager.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FakeStorageManager : public ZqStorageManager {
 public:
  // Attaches the drive (without reporting) when it is new and adds the partition to it.
  void Add(const std::string& drive, Partition partition, ZqStorageType type = ZqStorageType::Unknown,
           DriveStatus status = DriveStatus::Valid) {
    std::lock_guard<std::mutex> lock(mMutex);
    StorageDrive& entry = Find(drive, type == ZqStorageType::Unknown ? partition.storageType : type, status);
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
      for (StorageDrive& entry : mDrives) {
        if (entry.path == drive) entry.partitions.push_back(std::move(partition));
      }
    }
    ReportDrivesChanged();
  }
  // The drive and its partitions are gone; reported.
  void Remove(const std::string& drive) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      std::erase_if(mDrives, [&drive](const StorageDrive& entry) { return entry.path == drive; });
    }
    ReportDrivesChanged();
  }
  // A report of the drives as they are.
  void Report() { ReportDrivesChanged(); }
  void SetStatus(const std::string& drive, DriveStatus status) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (StorageDrive& entry : mDrives) {
      if (entry.path == drive) entry.status = status;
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

  std::vector<Partition> ListPartitions(Query) const override {
    return ZqStorageManager::ListPartitions(Query::AllDrives);
  }
  StorageDrives GetExternalStorageDrives(Query) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    StorageDrives drives;
    for (const StorageDrive& drive : mDrives) drives.push_back(std::make_shared<const StorageDrive>(drive));
    return drives;
  }
  void ReportMalfunctioningDrive(const StorageDrive& drive) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mReported.push_back(drive.path);
  }
  bool IsDiskActionSupported(DiskActionType type) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return type == DiskActionType::Benchmark || mFormatting;
  }

 protected:
  void FormatDrive(const StorageDrive&, const std::function<void(double, const std::string&)>& progress) override {
    progress(0.5, "Formatting");
  }

 private:
  StorageDrive& Find(const std::string& drive, ZqStorageType type, DriveStatus status) {
    for (StorageDrive& entry : mDrives) {
      if (entry.path == drive) return entry;
    }
    StorageDrive added;
    added.path = drive;
    added.storageType = type;
    added.status = status;
    mDrives.push_back(std::move(added));
    return mDrives.back();
  }

  mutable std::mutex mMutex;
  std::vector<StorageDrive> mDrives;
  std::vector<std::string> mReported;
  bool mFormatting = false;
};
