#pragma once

// Storage locations for the tests: a fake of the interface whose partitions a test sets, and the
// machine's platform with a scripted storage manager and physical memory.

#include <core/storage/location/StorageLocationManager.h>
#include <core/storage/location/StorageLocationManagerInterface.h>
#include <zqf/platform/ZqPlatform.h>

#include "storage/location/FakeStorageManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FakeStorageLocations : public StorageLocationManagerInterface {
 public:
  std::vector<StoragePartition> ListRecordingPartitions(ZqStorageManager::Query query) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    mQueries.push_back(static_cast<int>(query));
    return mPartitions;
  }
  std::optional<StoragePartition> GetHighestPriorityValidPartition(UseCase useCase) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    mQueries.push_back(static_cast<int>(useCase));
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

// The machine's platform with another physical memory; everything else as the machine's.
class MemoryPlatform : public ZqPlatform {
 public:
  explicit MemoryPlatform(uint64_t memory) : mMemory(memory) {}
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override { return mBase.GetDirectory(kind); }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mBase.GetProductExecutablePath(std::move(name));
  }
  bool GetCapabilitySupported(const Capability& capability) const override {
    return mBase.GetCapabilitySupported(capability);
  }
  std::string GetHostname() const override { return mBase.GetHostname(); }
  std::string GetHostOperatingSystemString() const override { return mBase.GetHostOperatingSystemString(); }
  std::string GetHardwareName() const override { return mBase.GetHardwareName(); }
  bool ServerProcessAlreadyPresent() const override { return mBase.ServerProcessAlreadyPresent(); }
  uint64_t GetPhysicalSystemMemory() const override { return mMemory; }

 private:
  ZqPlatform& mBase = *ZqPlatform::GetInstance();
  uint64_t mMemory;
};

// While it lives: the platform's memory is `memory` and its storage manager the scripted one.
class ScopedFakeStorage {
 public:
  explicit ScopedFakeStorage(uint64_t memory)
      : mPlatform(memory), mPlatformOverride(mPlatform), mStorageOverride(storage) {}

  const std::shared_ptr<FakeStorageManager> storage = std::make_shared<FakeStorageManager>();

 private:
  MemoryPlatform mPlatform;
  ZqScopedPlatformOverride mPlatformOverride;
  ZqScopedStorageManagerOverride mStorageOverride;
};

// While it lives: started storage locations over `storage` on a machine with `memory`.
class ScopedStorageLocations {
 public:
  ScopedStorageLocations(uint64_t memory, std::shared_ptr<ZqStorageManager> storage)
      : mPlatform(memory), mPlatformOverride(mPlatform), mStorageOverride(std::move(storage)) {
    locations->Start();
  }
  ~ScopedStorageLocations() { locations->Stop(); }

 private:
  MemoryPlatform mPlatform;
  ZqScopedPlatformOverride mPlatformOverride;
  ZqScopedStorageManagerOverride mStorageOverride;

 public:
  const std::shared_ptr<StorageLocationManager> locations = std::make_shared<StorageLocationManager>();
};
