/*
 * Offers a single folder as the one recording partition, either the given one or a default below
 * the settings directory. Listing names it regardless of its state, while the query for a valid
 * partition also demands enough free space. Storage change notices are passed on through a relay
 * around the platform's storage manager.
 */
#include <core/storage/location/InternalStorageLocationManager.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <system_error>

InternalStorageLocationManager::InternalStorageLocationManager(std::optional<std::filesystem::path> folder,
                                                               uint64_t minimumFreeBytes)
    : mFolder(folder ? *folder
                     : ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / kFolderName),
      mMinimumFreeBytes(minimumFreeBytes),
      mStorageChanged(std::make_unique<StorageChangeRelay>(ZqGetPlatformStorageManager())) {
  // Done at construction so that the later space query has a folder to look at.
  ZqFileSystemUtils::CreateFolder(mFolder, true);
}

ZqScopedConnection InternalStorageLocationManager::ConnectToStorageChanged(const std::function<void()>& callback) {
  return mStorageChanged->Connect(callback);
}

std::vector<StoragePartition> InternalStorageLocationManager::ListRecordingPartitions(int) const {
  return {StoragePartition{mFolder.string()}};
}

std::optional<StoragePartition> InternalStorageLocationManager::GetHighestPriorityValidPartition(int) const {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(mFolder, error);
  // Free space must exceed the minimum: with a minimum of 1000 bytes, 1000 available give no
  // partition and 1001 do. A failed space query counts as no valid partition.
  if (error || space.available <= mMinimumFreeBytes) return std::nullopt;
  return StoragePartition{mFolder.string()};
}
