#pragma once

#include <core/session/ZqFileSessionState.h>
#include <core/storage/location/PartitionChangeGate.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class StorageLocationManagerInterface;
class ZqFileSessionStateStore;
class ZqLocalSourceArchive;

// Keeps the file-session cache in ".sessionCache_v2" on the recording partition that the storage
// locations name first (any free space), drops the states of recordings that the archive no
// longer lists at its next update, and serialises every access (one recursive lock, any thread).
//
// A cache that cannot be opened is logged and moved aside to a name of its own beside it, unless
// another process has it open (then it stays as it is); the manager then runs without a cache:
// Save does nothing and Load finds nothing. A ".sessionCache_v1" of the chosen partition is
// deleted at construction. A partition change reported while the constructor reads the
// partitions is followed before it returns.
class ZqFileSessionStateManager {
 public:
  static constexpr const char* kCacheFolder = ".sessionCache_v2";
  static constexpr const char* kObsoleteCacheFolder = ".sessionCache_v1";

  ZqFileSessionStateManager(std::shared_ptr<ZqLocalSourceArchive> archive,
                            std::shared_ptr<StorageLocationManagerInterface> storageLocations);
  ~ZqFileSessionStateManager();
  ZqFileSessionStateManager(const ZqFileSessionStateManager&) = delete;
  ZqFileSessionStateManager& operator=(const ZqFileSessionStateManager&) = delete;

  // The store's errors pass out; nothing without a cache.
  void Save(const ZqFileSessionState& state);
  std::optional<ZqFileSessionState> Load(const std::string& filePath);
  // Removes the states of paths the archive does not list (a failed listing removes nothing).
  void RemoveOrphans();
  // The archive's update slot: RemoveOrphans.
  void OnArchiveChanged();
  // Follows a change of the storage locations (their change signal calls it, on the thread that
  // announces it): moves to the new first partition's cache (the old one stays where it is);
  // nothing changes while the partition stays the same.
  void OnArchiveMoved();
  // The cache folder in use or last tried; empty without a partition.
  std::filesystem::path GetStorePath() const;
  bool HasStore() const;

 private:
  std::optional<std::filesystem::path> CacheFolder() const;
  void OpenCacheLocked(const std::filesystem::path& folder);

  std::shared_ptr<ZqLocalSourceArchive> mArchive;
  std::shared_ptr<StorageLocationManagerInterface> mStorageLocations;
  mutable std::recursive_mutex mLock;
  std::shared_ptr<ZqFileSessionStateStore> mStore;
  std::filesystem::path mStorePath;
  ZqScopedConnection mArchiveConnection;
  PartitionChangeGate mPartitionChanges;
  ZqScopedConnection mLocationsConnection;
};
