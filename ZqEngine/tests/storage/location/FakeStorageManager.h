#pragma once

// A platform storage manager whose drives, partitions and free space a test sets; a drive can
// be unplugged.

#include <zqf/platform/ZqStorageManager.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FakeStorageManager : public ZqStorageManager {
 public:
  // The partition lies on `drive` with `availableBytes` free; both queries list it.
  void Add(const std::string& drive, Partition partition, uint64_t availableBytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back({drive, std::move(partition), availableBytes});
  }
  void SetAvailableBytes(const std::string& path, uint64_t availableBytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (Entry& entry : mEntries) {
      if (entry.partition.path == path) entry.availableBytes = availableBytes;
    }
  }
  // The drive and its partitions are gone from every list.
  void Unplug(const std::string& drive) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::erase_if(mEntries, [&drive](const Entry& entry) { return entry.drive == drive; });
  }
  std::vector<std::string> ReportedDrives() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReported;
  }

  std::vector<Partition> ListPartitions(Query) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Partition> partitions;
    for (const Entry& entry : mEntries) partitions.push_back(entry.partition);
    return partitions;
  }
  std::vector<std::shared_ptr<const StorageDrive>> ListDrives() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    std::map<std::string, StorageDrive> drives;
    for (const Entry& entry : mEntries) {
      drives[entry.drive].identifier = entry.drive;
      drives[entry.drive].partitions.push_back(entry.partition);
    }
    std::vector<std::shared_ptr<const StorageDrive>> listed;
    for (auto& named : drives) listed.push_back(std::make_shared<const StorageDrive>(named.second));
    return listed;
  }
  uint64_t GetAvailableBytes(const Partition& partition) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const Entry& entry : mEntries) {
      if (entry.partition == partition) return entry.availableBytes;
    }
    return 0;
  }
  void ReportMalfunctioningDrive(const StorageDrive& drive) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mReported.push_back(drive.identifier);
  }

 private:
  struct Entry {
    std::string drive;
    Partition partition;
    uint64_t availableBytes = 0;
  };
  mutable std::mutex mMutex;
  std::vector<Entry> mEntries;
  std::vector<std::string> mReported;
};
