#pragma once

#include <core/storage/location/StorageChangeRelay.h>
#include <core/storage/location/StorageLocationManagerInterface.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

// The one internal recording folder of the program: "Recordings" in the platform's data folder
// ($XDG_DATA_HOME/Brellix/Velmark-Ruvodezu-Camera/Recordings), or a folder the caller gives. It is
// the only recording partition, and it can take a new file while its volume has more than the
// minimum of free bytes. No lock: the fields never change after construction.
class InternalStorageLocationManager : public StorageLocationManagerInterface {
 public:
  static constexpr const char* kFolderName = "Recordings";
  // A new recording needs room for its first minutes.
  static constexpr uint64_t kDefaultMinimumFreeBytes = 64ULL * 1024 * 1024;

  // Creates the folder (with its parents) when missing; file-system errors pass on.
  explicit InternalStorageLocationManager(std::optional<std::filesystem::path> folder = std::nullopt,
                                          uint64_t minimumFreeBytes = kDefaultMinimumFreeBytes);

  std::vector<StoragePartition> ListRecordingPartitions(int query) const override;
  std::optional<StoragePartition> GetHighestPriorityValidPartition(int useCase) const override;
  uint64_t GetMinimumFreeSpaceRequiredForRecording() const override { return mMinimumFreeBytes; }

  const std::filesystem::path& GetFolder() const { return mFolder; }

  // The reports of the storage manager this one lists.
  ZqScopedConnection ConnectToStorageChanged(const std::function<void()>& callback) override;

 private:
  std::filesystem::path mFolder;
  uint64_t mMinimumFreeBytes;
  std::unique_ptr<StorageChangeRelay> mStorageChanged;
};
