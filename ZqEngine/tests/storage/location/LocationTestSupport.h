#pragma once

// A storage location manager whose partitions a test sets.

#include <core/storage/location/StorageLocationManagerInterface.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FakeStorageLocations : public StorageLocationManagerInterface {
 public:
  std::vector<StoragePartition> ListRecordingPartitions(int query) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    mQueries.push_back(query);
    return mPartitions;
  }
  std::optional<StoragePartition> GetHighestPriorityValidPartition(int useCase) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    mQueries.push_back(useCase);
    if (mValid.empty()) return std::nullopt;
    return StoragePartition{mValid.front()};
  }

  void SetPartitions(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPartitions.clear();
    for (std::string& path : paths) mPartitions.push_back({std::move(path)});
  }
  // The valid partitions in priority order; none: the disk is full.
  void SetValid(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(mMutex);
    mValid = std::move(paths);
  }
  std::vector<int> Queries() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mQueries;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<StoragePartition> mPartitions;
  std::vector<std::string> mValid;
  mutable std::vector<int> mQueries;
};
