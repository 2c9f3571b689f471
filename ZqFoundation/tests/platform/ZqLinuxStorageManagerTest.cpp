// The desktop's storage manager: removable drives from the block devices and the mount table,
// reported on every change while discovery runs, and disk actions on a thread of their own.
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManager.h>

#include "zqf/platform/linux/ZqLinuxMountTable.h"
#include "zqf/platform/linux/ZqLinuxStorageManager.h"

#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Drive = ZqStorageManager::StorageDrive;
using Status = ZqStorageManager::DriveStatus;

// Devices and changes a test scripts; each Change() is one report to the watcher.
class ScriptedBlockDevices : public ZqLinuxBlockDeviceAccess {
 public:
  void Set(std::vector<ZqLinuxBlockDevice> devices) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDevices = std::move(devices);
  }
  void Change() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mPending;
    mCondition.notify_all();
  }
  std::vector<ZqLinuxBlockDevice> ListDevices() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDevices;
  }
  void StartMonitoring() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = false;
  }
  bool WaitForChange(std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait_for(lock, timeout, [this] { return mPending > 0 || mStopped; });
    if (mStopped || mPending == 0) return false;
    --mPending;
    return true;
  }
  void StopMonitoring() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = true;
    mCondition.notify_all();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  std::vector<ZqLinuxBlockDevice> mDevices;
  int mPending = 0;
  bool mStopped = false;
};

// The drive lists the signal carried, in order.
class DriveReports {
 public:
  void Add(const ZqStorageManager::StorageDrives& drives) {
    std::lock_guard<std::mutex> lock(mMutex);
    mReports.push_back(drives);
    mCondition.notify_all();
  }
  ZqStorageManager::StorageDrives WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    EXPECT_TRUE(mCondition.wait_for(lock, std::chrono::seconds(20), [&] { return mReports.size() >= count; }));
    return mReports.size() >= count ? mReports[count - 1] : ZqStorageManager::StorageDrives{};
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReports.size();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  std::vector<ZqStorageManager::StorageDrives> mReports;
};

std::string MountLine(int id, uint32_t major, uint32_t minor, const std::string& point, const std::string& type) {
  return std::to_string(id) + " 1 " + std::to_string(major) + ":" + std::to_string(minor) + " / " + point +
         " rw,relatime shared:1 - " + type + " /dev/x rw\n";
}

TEST(ZqLinuxMountTableTest, ReadsTheFieldsAndUnescapesThePaths) {
  ZqLinuxMount mount;
  ASSERT_TRUE(ZqParseLinuxMountLine(
      "36 35 98:0 /mnt1 /mnt/a\\040b\\134c rw,noatime master:1 shared:2 - ext3 /dev/root rw,errors=continue", mount));
  EXPECT_EQ(mount, (ZqLinuxMount{98, 0, "/mnt1", "/mnt/a b\\c", "ext3", "/dev/root"}));
  ASSERT_TRUE(ZqParseLinuxMountLine("22 1 0:21 / /proc rw - proc proc rw", mount));
  EXPECT_EQ(mount.mountPoint, "/proc");
  for (const char* broken : {"", "22 1 0:21 / /proc rw proc proc rw", "22 1 021 / /proc rw - proc proc rw",
                             "22 1 x:1 / /proc rw - proc proc rw", "22 1"}) {
    EXPECT_FALSE(ZqParseLinuxMountLine(broken, mount)) << broken;
  }
}

// The mount points read from this process's table are those findmnt lists, a blank and a
// backslash in a folder name included.
TEST(ZqLinuxMountTableTest, ListsTheMountPointsFindmntLists) {
  ZQ_REQUIRE_TOOL("findmnt");
  ZQ_REQUIRE_TOOL("jq");
  const auto skipped = ZqRunOnSmallDisk(64 * 1024, [](const std::filesystem::path& disk) {
    const std::filesystem::path odd = disk / "a stick\\x";
    std::filesystem::create_directories(odd);
    ASSERT_EQ(mount("zqtest", odd.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=65536"), 0) << std::strerror(errno);
    std::vector<std::string> ours;
    for (const ZqLinuxMount& entry : ZqReadLinuxMounts("/proc/self/mountinfo")) ours.push_back(entry.mountPoint);
    // findmnt's JSON form carries the names unescaped; jq reads them out one per line.
    const auto listed = zqtest::RunForOutput("findmnt --json --list --output TARGET | jq -r '.filesystems[].target'");
    ASSERT_EQ(listed.exitCode, 0);
    std::vector<std::string> theirs;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) theirs.push_back(line);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
    EXPECT_NE(std::find(ours.begin(), ours.end(), odd.string()), ours.end());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqLinuxStorageManagerTest, DrivesAreTheRemovableDisksWithTheMountsOfTheirDevices) {
  ZqTestTempFolder folder;
  std::filesystem::create_directories(folder / "stick");
  std::filesystem::create_directories(folder / "card");
  ZqTestTempFolder::WriteFile(folder / "card" / ".zqBenchmark", "{}");
  const std::vector<ZqLinuxBlockDevice> devices = {
      {"/dev/sdb", "/dev/sdb", 8, 16, ZqStorageType::RemovableUSBStorage},
      {"/dev/sdb1", "/dev/sdb", 8, 17, ZqStorageType::RemovableUSBStorage},
      {"/dev/sdb2", "/dev/sdb", 8, 18, ZqStorageType::RemovableUSBStorage},
      {"/dev/mmcblk0p1", "/dev/mmcblk0", 179, 1, ZqStorageType::RemovableSDCardStorage},
      {"/dev/sdc", "/dev/sdc", 8, 32, ZqStorageType::RemovableUSBStorage},
  };
  const std::vector<ZqLinuxMount> mounts = {
      {8, 17, "/", (folder / "stick").string(), "vfat", "/dev/sdb1"},
      {8, 17, "/sub", "/bound/elsewhere", "vfat", "/dev/sdb1"},
      {179, 1, "/", (folder / "card").string(), "ext4", "/dev/mmcblk0p1"},
      {8, 1, "/", "/", "ext4", "/dev/sda1"},
  };
  const ZqStorageManager::StorageDrives drives = ZqLinuxStorageManager::BuildDrives(devices, mounts);
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(*drives[0], (Drive{"/dev/sdb",
                               {{(folder / "stick").string(), ZqStorageType::RemovableUSBStorage,
                                 ZqStorageManager::PartitionUsageType::Recording, 4'294'967'295ULL}},
                               ZqStorageType::RemovableUSBStorage,
                               Status::RequiresBenchmarking}));
  EXPECT_EQ(drives[1]->path, "/dev/mmcblk0");
  EXPECT_EQ(drives[1]->status, Status::Valid);
  EXPECT_EQ(drives[1]->partitions.at(0).fileSizeLimit, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(*drives[2], (Drive{"/dev/sdc", {}, ZqStorageType::RemovableUSBStorage, Status::Invalid}));
}

TEST(ZqLinuxStorageManagerTest, ReportsEveryChangeOfTheDrivesWhileDiscovering) {
  ZqScopedXdgFolders folders;
  ZqTestTempFolder folder;
  const std::filesystem::path table = folder / "mountinfo";
  ZqTestTempFolder::WriteFile(table, MountLine(20, 8, 1, "/", "ext4"));
  auto scripted = std::make_unique<ScriptedBlockDevices>();
  ScriptedBlockDevices& devices = *scripted;
  ZqLinuxStorageManager storage(std::move(scripted), table);
  DriveReports reports;
  const ZqScopedConnection connection = storage.ConnectToStorageDrivesChanged(
      [&](const ZqStorageManager::StorageDrives& drives) { reports.Add(drives); });
  EXPECT_TRUE(storage.ListPartitions(ZqStorageManager::Query::AllDrives).empty());
  storage.StartDiscovering();
  const std::filesystem::path internal =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "Recordings";
  EXPECT_EQ(storage.ListPartitions(ZqStorageManager::Query::AllDrives),
            std::vector<ZqStorageManager::Partition>{ZqStorageManager::Partition{internal.string()}});
  EXPECT_TRUE(std::filesystem::is_directory(internal));

  // Attached: a drive without a mounted partition.
  devices.Set({{"/dev/sdb", "/dev/sdb", 8, 16, ZqStorageType::RemovableUSBStorage},
               {"/dev/sdb1", "/dev/sdb", 8, 17, ZqStorageType::RemovableUSBStorage}});
  devices.Change();
  ZqStorageManager::StorageDrives drives = reports.WaitFor(1);
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0]->status, Status::Invalid);
  // Mounted.
  ZqTestTempFolder::WriteFile(
      table, MountLine(20, 8, 1, "/", "ext4") + MountLine(21, 8, 17, (folder / "stick").string(), "exfat"));
  devices.Change();
  drives = reports.WaitFor(2);
  ASSERT_EQ(drives.size(), 1u);
  ASSERT_EQ(drives[0]->partitions.size(), 1u);
  EXPECT_EQ(drives[0]->partitions[0].path, (folder / "stick").string());
  EXPECT_EQ(storage.ListPartitions(ZqStorageManager::Query::AllDrives).size(), 2u);
  EXPECT_EQ(storage.ListPartitions(ZqStorageManager::Query::InternalDriveOnly).size(), 1u);
  EXPECT_EQ(storage.GetParentDriveForPartition({(folder / "stick").string()})->path, "/dev/sdb");
  // A change that changes nothing is not reported; removal is.
  devices.Change();
  devices.Set({});
  devices.Change();
  EXPECT_TRUE(reports.WaitFor(3).empty());
  EXPECT_EQ(reports.Count(), 3u);
  storage.StopDiscovering();
  EXPECT_TRUE(storage.ListPartitions(ZqStorageManager::Query::AllDrives).empty());
  EXPECT_TRUE(storage.GetExternalStorageDrives().empty());
}

// The machine's own udev and mount table: discovery starts and stops, and every drive it lists is
// a removable one with a device node.
TEST(ZqLinuxStorageManagerTest, RunsOnTheMachinesUdev) {
  ZqScopedXdgFolders folders;
  ZqLinuxStorageManager storage;
  storage.StartDiscovering();
  for (const auto& drive : storage.GetExternalStorageDrives()) {
    EXPECT_EQ(drive->path.rfind("/dev/", 0), 0u) << drive->path;
    EXPECT_NE(drive->storageType, ZqStorageType::InternalDrive);
  }
  EXPECT_FALSE(storage.ListPartitions(ZqStorageManager::Query::InternalDriveOnly).empty());
  storage.StopDiscovering();
  EXPECT_TRUE(storage.IsDiskActionSupported(ZqStorageManager::DiskActionType::Benchmark));
  EXPECT_FALSE(storage.IsDiskActionSupported(ZqStorageManager::DiskActionType::Format));
}

TEST(ZqStorageManagerDiskActionTest, RunsOneActionAtATimeAndKeepsItsLastProgress) {
  ZqStorageManager storage;
  EXPECT_FALSE(storage.GetDiskActionProgress().has_value());
  std::mutex mutex;
  std::condition_variable condition;
  std::vector<ZqStorageManager::DiskActionProgress> reports;
  const ZqScopedConnection connection =
      storage.ConnectToDiskActionProgress([&](const ZqStorageManager::DiskActionProgress& progress) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(progress);
        condition.notify_all();
      });
  const auto drive = std::make_shared<const Drive>(
      Drive{"/dev/sdb", {}, ZqStorageType::RemovableUSBStorage, Status::RequiresBenchmarking});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(
      storage.RunDiskActionAsync(std::make_unique<ZqStorageManager::BenchmarkDiskAction>(
                                     [released](const ZqStorageManager::BenchmarkDiskAction::Progress& progress) {
                                       progress(0.25);
                                       released.wait();
                                       progress(0.75);
                                       progress(1.0);
                                     }),
                                 drive));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(condition.wait_for(lock, std::chrono::seconds(20), [&] { return reports.size() >= 2; }));
  }
  EXPECT_FALSE(storage.RunDiskActionAsync(std::make_unique<ZqStorageManager::FormatDiskAction>(), drive))
      << "one action at a time";
  EXPECT_EQ(storage.GetDiskActionProgress()->progress, 0.25);
  release.set_value();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(condition.wait_for(lock, std::chrono::seconds(20), [&] { return reports.size() >= 4; }));
    std::vector<double> progress;
    for (const auto& report : reports) progress.push_back(report.progress);
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.25, 0.75, 1.0}));
    EXPECT_EQ(reports.back(), (ZqStorageManager::DiskActionProgress{ZqStorageManager::DiskActionType::Benchmark,
                                                                    "/dev/sdb", "Finished", 1.0}));
  }
  // A failing action ends with 1.0 and its error; the base cannot format.
  ASSERT_TRUE(storage.RunDiskActionAsync(std::make_unique<ZqStorageManager::FormatDiskAction>(), drive));
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(condition.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return reports.size() >= 6 && reports.back().progress == 1.0; }));
  EXPECT_EQ(reports.back().message, "Failed: StorageManager does not support formatting.");
  EXPECT_EQ(reports.back().type, ZqStorageManager::DiskActionType::Format);
  EXPECT_EQ(*storage.GetDiskActionProgress(), reports.back());
}

}  // namespace
