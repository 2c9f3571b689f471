/*
 * Keeps a cache of file session states in a folder on the highest-priority valid storage
 * partition, and follows that partition when it changes. Save and Load go to the open store under
 * one recursive mutex; with no store open, Save does nothing and Load returns nothing. Partition
 * changes lead to OnArchiveMoved, which closes the store and opens one in the new folder. Archive
 * updates lead to RemoveOrphans, which drops the states of recordings the archive no longer lists.
 */
#include <core/session/ZqFileSessionStateManager.h>

#include <core/recording/archive/ZqLocalSourceArchive.h>
#include <core/session/ZqFileSessionStateStore.h>
#include <core/storage/location/StorageLocationManager.h>
#include <core/store/lmdb/LmdbEnv.h>

#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqTimestamp.h>

#include <exception>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// A free name beside the folder for keeping an unusable cache.
std::filesystem::path AsideName(const std::filesystem::path& folder) {
  // The division turns nanoseconds into whole seconds, so 2'700'000'000 ns becomes 2.
  const std::string stem =
      folder.filename().string() + ".unusable-" + std::to_string(ZqTimestamp::Now().GetNanoSeconds() / 1'000'000'000);
  std::filesystem::path aside = folder.parent_path() / stem;
  // Two caches set aside within the same second share a stem, so the second gets "-1" and the
  // third "-2".
  for (int n = 1; std::filesystem::exists(aside); ++n) {
    aside = folder.parent_path() / (stem + "-" + std::to_string(n));
  }
  return aside;
}

}  // namespace

ZqFileSessionStateManager::ZqFileSessionStateManager(std::shared_ptr<ZqLocalSourceArchive> archive,
                                                     std::shared_ptr<StorageLocationManagerInterface> storageLocations)
    : mArchive(std::move(archive)), mStorageLocations(std::move(storageLocations)) {
  // Connected before the first reading: a change announced while it runs is followed after it.
  if (mStorageLocations) {
    mLocationsConnection = mStorageLocations->ConnectToPartitionsChanged(ZqSlot<void()>([this] {
      if (mPartitionChanges.Pass()) OnArchiveMoved();
    }));
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (const auto folder = CacheFolder()) {
      // The obsolete folder is a sibling of the cache folder. Failing to delete it is ignored,
      // because the new cache does not depend on it.
      std::error_code ignored;
      std::filesystem::remove_all(folder->parent_path() / kObsoleteCacheFolder, ignored);
      OpenCacheLocked(*folder);
    }
  }
  if (mArchive) {
    ZqSlot<void()> slot([this] { OnArchiveChanged(); });
    mArchiveConnection = ZqScopedConnection(mArchive->ConnectToUpdateSignal(slot));
  }
  // Stays the last step: OnArchiveMoved replaces the store and its path, which the steps above are
  // still setting up.
  mPartitionChanges.Open([this] { OnArchiveMoved(); });
}

ZqFileSessionStateManager::~ZqFileSessionStateManager() {
  // Both connections go before the store, so that no new notification reaches a manager being torn
  // down. The slots take mLock themselves, so it is not held yet.
  mLocationsConnection = ZqScopedConnection();
  mArchiveConnection = ZqScopedConnection();
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mStore.reset();
}

// Empty when there is no location manager or no valid partition for general use; callers then run
// without a cache.
std::optional<std::filesystem::path> ZqFileSessionStateManager::CacheFolder() const {
  if (!mStorageLocations) {
    return std::nullopt;
  }
  const auto partition =
      mStorageLocations->GetHighestPriorityValidPartition(StorageLocationManagerInterface::UseCase::General);
  if (!partition) {
    return std::nullopt;
  }
  return std::filesystem::path(partition->path) / kCacheFolder;
}

// Expects mLock to be held. The path is set before the attempt, so it names the wanted folder even
// if opening fails; HasStore tells whether a store is really open.
void ZqFileSessionStateManager::OpenCacheLocked(const std::filesystem::path& folder) {
  mStorePath = folder;
  try {
    mStore = std::make_shared<ZqFileSessionStateStore>(folder);
    return;
  } catch (const std::exception& error) {
    mStore.reset();
    // With no folder on disk there is nothing to set aside, so the error is only logged.
    if (!std::filesystem::exists(folder)) {
      ZqPrintError("The file session cache %s cannot be made: %s", folder.c_str(), error.what());
      return;
    }
    // Renaming the folder would pull the files from under the process that is using them.
    if (Lmdb::OpenInAnotherProcess(folder)) {
      ZqPrintError("The file session cache %s cannot be opened (%s) and another process has it open: left as it is",
                   folder.c_str(), error.what());
      return;
    }
    const std::filesystem::path aside = AsideName(folder);
    std::error_code moved;
    // Renamed instead of deleted, so the old contents stay available. The new name has the same
    // parent folder, and the error code form keeps a failure from throwing inside this handler.
    std::filesystem::rename(folder, aside, moved);
    if (moved) {
      ZqPrintError("The file session cache %s cannot be opened (%s), nor moved aside (%s)", folder.c_str(),
                   error.what(), moved.message().c_str());
      return;
    }
    ZqPrintError("The file session cache %s cannot be opened (%s): moved aside to %s", folder.c_str(), error.what(),
                 aside.c_str());
  }
}

void ZqFileSessionStateManager::Save(const ZqFileSessionState& state) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (mStore) {
    mStore->Set(state);
  }
}

std::optional<ZqFileSessionState> ZqFileSessionStateManager::Load(const std::string& filePath) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mStore ? mStore->Get(filePath) : std::nullopt;
}

// Collects the archive's whole list first and only then deletes, so a listing that fails halfway
// removes nothing. An archive that lists no files without failing leaves the cache empty.
void ZqFileSessionStateManager::RemoveOrphans() {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (!mStore || !mArchive) {
    return;
  }
  std::set<std::string> listed;
  try {
    for (const ZqSourceFile& file : mArchive->ListSourceFiles()) {
      listed.insert(file.filePath);
    }
  } catch (const std::exception& error) {
    // Without the archive's list nothing is known to be gone.
    ZqPrintWarning("The file session cache keeps its states: the archive cannot list its recordings (%s)",
                   error.what());
    return;
  }
  // ListFilePaths returns a copy of the keys, so entries can be removed during the loop.
  for (const std::string& path : mStore->ListFilePaths()) {
    if (listed.count(path) == 0) {
      mStore->Remove(path);
    }
  }
}

void ZqFileSessionStateManager::OnArchiveChanged() { RemoveOrphans(); }

void ZqFileSessionStateManager::OnArchiveMoved() {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  const auto folder = CacheFolder();
  // Clearing the path matters: if the same partition comes back later, its folder differs from the
  // empty path and the cache is opened again.
  if (!folder) {
    mStore.reset();
    mStorePath.clear();
    return;
  }
  // The partitions changed but the chosen folder did not, so the open store is kept.
  if (*folder == mStorePath) {
    return;
  }
  mStore.reset();
  OpenCacheLocked(*folder);
}

std::filesystem::path ZqFileSessionStateManager::GetStorePath() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mStorePath;
}

bool ZqFileSessionStateManager::HasStore() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mStore != nullptr;
}
