#pragma once

#include <zqf/platform/ZqStorageManager.h>
#include <zqf/value/ZqKeyValueList.h>

#include "zqf/platform/linux/ZqLinuxBlockDevices.h"
#include "zqf/platform/linux/ZqLinuxMountTable.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The storage manager of a Linux desktop. One folder is the internal drive: the recordings
// folder, kept as "CurrentDirectory" of the binary key-value file settings / "StoragePreferences"
// and by default desktop / "Recordings" (a settings folder that already holds "Recordings" but no
// preferences file, as earlier versions recorded there, keeps its recordings folder). Volumes
// with a FAT or exFAT file system in the mount table are the removable drives, grouped by their
// disk (udev's kind of the disk when it knows it, else RemovableUSBStorage); while discovery runs
// a watcher thread ("ZqDriveWatch") re-reads them at every udev event of a block device and every
// change of the mount table and emits StorageDrivesChanged once per drive added, changed or
// removed. It can neither format nor benchmark: both actions fail with the base's texts.
//
// Discovery is counted: it runs from the first start to the matching last stop; listings are
// empty while it does not run, and the recordings folder is looked up again at the next start. One mutex guards the
// recordings folder, the preferences and the drive list; no slot runs under it.
class ZqLinuxStorageManager : public ZqStorageManager {
 public:
  static constexpr const char* kRecordingsFolderName = "Recordings";
  static constexpr const char* kPreferencesFileName = "StoragePreferences";
  static constexpr const char* kCurrentDirectoryKey = "CurrentDirectory";

  // Where the preferences and the default recordings folder lie, asked when discovery starts and
  // when a folder is chosen (the platform's Settings and Desktop folders).
  struct Folders {
    std::function<std::filesystem::path()> settings;
    std::function<std::filesystem::path()> desktop;
  };

  // The mount table of `sourceRoot`/proc/self/mountinfo and the block devices of `access`
  // (udev's when none is given).
  ZqLinuxStorageManager(Folders folders, std::filesystem::path sourceRoot,
                        std::unique_ptr<ZqLinuxBlockDeviceAccess> access = nullptr);
  ~ZqLinuxStorageManager() override;

  void StartDiscovering() override;
  void StopDiscovering() override;
  // The recordings folder's drive first (empty disk path, status Valid), then with All the
  // removable drives in the order they came.
  StorageDrives ListStorageDrives(Query query) const override;
  // The partitions of those drives, in the same order.
  std::vector<Partition> ListPartitions(Query query) const override;
  std::filesystem::path GetInternalDriveDirectory() const override;
  // Takes the folder (made when missing, one level, never on a removable volume; a folder that
  // cannot be made or read gives way to desktop / "Recordings"), stores it in the preferences and
  // emits StorageDrivesChanged.
  void SetInternalDriveDirectory(std::filesystem::path folder) override;

  // The kind of the volume holding the path: FAT and exFAT are RemovableUSBStorage, the kernel's
  // own pseudo file systems Unknown, every other file system InternalDrive. A path of no listed
  // volume is RemovableUSBStorage below "/media/" and "/run/media/", else Unknown.
  ZqStorageType GetStorageType(const std::filesystem::path& path) const;
  // kFatFileSizeLimit on "vfat" and "msdos", else kDefaultFileSizeLimit (exFAT included).
  uint64_t GetFilesizeLimit(const std::filesystem::path& path) const;
  // False when the volume holding the path is mounted read-only.
  bool IsWritable(const std::filesystem::path& path) const;

  // The removable drives of a mount table, with the disks the block devices name.
  static StorageDrives BuildExternalDrives(const std::vector<ZqLinuxBlockDevice>& devices,
                                           const ZqLinuxMountTable& mounts);

 private:
  void ResolveRecordingsFolder();
  void WritePreferences(const std::filesystem::path& file, const ZqKeyValueList& preferences) const;
  // Re-reads the drives; one report per drive added, changed or removed.
  void Refresh(bool report);
  void Watch();
  void ReportDrives();
  bool IsRemovablePath(const std::filesystem::path& path) const;

  const Folders mFolders;
  const std::filesystem::path mSourceRoot;
  const std::unique_ptr<ZqLinuxBlockDeviceAccess> mAccess;

  mutable std::mutex mStateMutex;
  int mDiscoveryCount = 0;
  bool mDiscovering = false;
  std::filesystem::path mRecordingsFolder;
  ZqKeyValueList mPreferences;
  StorageDrives mExternalDrives;

  std::mutex mWatchMutex;  // starts and stops the watcher
  std::atomic<bool> mWatching{false};
  std::thread mWatcher;
};
