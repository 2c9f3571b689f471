/*
 * Checks how the storage locations choose where to record: which partitions count, how much free
 * space each use needs and in which order they are offered. Most tests put a scripted storage
 * manager and a chosen amount of memory in the platform's place first and build the
 * StorageLocationManager afterwards, because it takes both from the platform. Partitions are
 * listed only between Start and Stop, since the scripted manager answers with none while discovery
 * is off. The ordering test mounts real file systems inside a small disk's namespace, so that free
 * space is measured and not made up. Others test the storage manager's helpers, the equality of
 * partitions and the file names directly.
 */
#include <core/storage/location/StorageLocationManager.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/time/ZqTimestamp.h>

#include <gtest/gtest.h>

#include "storage/location/FakeStorageManager.h"
#include "storage/location/LocationTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTools.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Two to the power of 30, in bytes.
constexpr uint64_t kGiB = 1'073'741'824ULL;
using Usage = ZqStorageManager::PartitionUsageType;
using Type = ZqStorageType;
using UseCase = StorageLocationManagerInterface::UseCase;

// Shortens the paths to their names below `root` and keeps the order, so that the expected lists
// can be written as plain names.
std::vector<std::string> Names(const std::vector<StoragePartition>& partitions, const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& partition : partitions) {
    names.push_back(std::filesystem::path(partition.path).lexically_relative(root).string());
  }
  return names;
}

// A file system of its own (a tmpfs of `bytes`) at the folder; only inside a small disk's namespace.
void MountTmpfs(const std::filesystem::path& folder, uint64_t bytes) {
  // The folder has to exist, as mount takes only an existing directory as its target.
  std::filesystem::create_directories(folder);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  // A failed ASSERT leaves only this function, so the calling test goes on with the failure
  // recorded.
  ASSERT_EQ(mount("zqtest", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()), 0)
      << folder << ": " << std::strerror(errno);
}

StoragePartition PartitionAt(const std::filesystem::path& path, Type type, Usage usage = Usage::Recording) {
  return StoragePartition{path.string(), type, usage};
}

TEST(StorageLocationManagerTest, TheRecordingMinimumFollowsThePhysicalMemory) {
  // Small memories are doubled: 800,000,000 gives 1,600,000,000, and 1,610,612,736 gives exactly 3
  // GiB, which is also the answer for 16 GiB. The rows 2,000,000,003 and 3,000,000,002 give less
  // than 3 GiB, so the rule is not just the smaller of twice the memory and 3 GiB; keep them when
  // changing it.
  const struct {
    int64_t memory;
    int64_t minimum;
  } cases[] = {{0, 0},
               {1000, 2000},
               {800'000'000, 1'600'000'000},
               {1'000'000'000, 2'000'000'000},
               {static_cast<int64_t>(kGiB), 2'147'483'648},
               {1'610'612'736, 3'221'225'472},
               {2'000'000'000, 3'221'225'472},
               {2'000'000'003, 2'000'000'000},
               {3'000'000'002, 3'000'000'000},
               {static_cast<int64_t>(16 * kGiB), 3'221'225'472}};
  for (const auto& row : cases) {
    EXPECT_EQ(StorageLocationManager::MinimumFreeSpaceForMemory(row.memory), row.minimum) << row.memory;
  }
  // The manager reads the platform's memory.
  for (const uint64_t memory : {kGiB, uint64_t{800'000'000}, 16 * kGiB}) {
    // A new platform and a new manager for each amount, so that no value read for the previous one
    // can be left over.
    const ScopedFakeStorage platform(memory);
    const StorageLocationManager locations;
    EXPECT_EQ(locations.GetMinimumFreeSpaceRequiredForRecording(),
              StorageLocationManager::MinimumFreeSpaceForMemory(static_cast<int64_t>(memory)));
    EXPECT_EQ(locations.GetMinimumFreeSpaceRequired(UseCase::Recording),
              locations.GetMinimumFreeSpaceRequiredForRecording());
    EXPECT_EQ(locations.GetMinimumFreeSpaceRequired(UseCase::General), 0);
    EXPECT_EQ(locations.GetMinimumFreeSpaceRequired(UseCase::Download), 1'073'741'824);
    // The cast makes a use case that has no name. It must be refused instead of getting some
    // default minimum.
    EXPECT_EQ(ZqThrownText([&] { locations.GetMinimumFreeSpaceRequired(static_cast<UseCase>(3)); }),
              "runtime_error: Unknown use case");
  }
}

// Partitions of every kind on file systems of their own, with 1 GiB of memory (a recording
// minimum of 2 GiB): the priority passes, and free space as df measures it.
TEST(StorageLocationManagerTest, ValidPartitionsComeByStorageTypeThenLessFreeSpaceFirst) {
  ZQ_REQUIRE_TOOL("df");
  // The disk of 1 MiB only has to hold the mount points. The sizes of the file systems on them are
  // limits, and a tmpfs takes memory just for what is written, so 100 GiB costs nothing here.
  const auto skipped = ZqRunOnSmallDisk(1024 * 1024, [](const std::filesystem::path& root) {
    const ScopedFakeStorage platform(kGiB);
    const struct {
      const char* name;
      uint64_t bytes;  // 0: no file system (the space cannot be read)
      Type type;
      Usage usage;
    } partitions[] = {
        {"internal", 100 * kGiB, Type::InternalDrive, Usage::Recording},
        {"usb-50g", 50 * kGiB, Type::RemovableUSBStorage, Usage::Recording},
        {"sd-removable", 2 * kGiB, Type::RemovableSDCardStorage, Usage::Recording},
        {"usb-10g", 10 * kGiB, Type::RemovableUSBStorage, Usage::Recording},
        {"sd-fixed", 3 * kGiB, Type::NonRemovableSDCardStorage, Usage::Recording},
        {"nas-big", 10 * kGiB, Type::NetworkDrive, Usage::Recording},
        {"nas-small", 3 * kGiB / 2, Type::NetworkDrive, Usage::Recording},
        {"unknown", 100 * kGiB, Type::Unknown, Usage::Recording},
        {"logs", 100 * kGiB, Type::RemovableUSBStorage, Usage::Logging},
        {"other", 100 * kGiB, Type::RemovableUSBStorage, Usage::Other},
        {"gone", 0, Type::RemovableUSBStorage, Usage::Recording},
    };
    for (const auto& partition : partitions) {
      // "gone" gets no folder at all, so reading its free space fails.
      if (partition.bytes > 0) MountTmpfs(root / partition.name, partition.bytes);
      if (partition.type == Type::InternalDrive) {
        // The internal directory belongs to no drive in the scripted manager, which lists it
        // before the drives' partitions.
        platform.storage->SetInternalDriveDirectory(root / partition.name);
      } else {
        platform.storage->Add(std::string("/dev/") + partition.name,
                              PartitionAt(root / partition.name, partition.type, partition.usage));
      }
    }
    StorageLocationManager locations;
    EXPECT_TRUE(locations.ListRecordingPartitions(ZqStorageManager::Query::All).empty())
        << "nothing is listed before discovery";
    locations.Start();
    // Listing filters by usage only: "logs" and "other" are left out, while "unknown" and even the
    // unreadable "gone" stay. The order is that of the storage manager, not yet the priority.
    EXPECT_EQ(Names(locations.ListRecordingPartitions(ZqStorageManager::Query::All), root),
              (std::vector<std::string>{"internal", "usb-50g", "sd-removable", "usb-10g", "sd-fixed", "nas-big",
                                        "nas-small", "unknown", "gone"}));
    // General needs 0 bytes, so "gone" counts, placed as if it had no free space. Recording needs
    // 2 GiB: nas-small with 1.5 GiB drops out, while sd-removable with exactly 2 GiB still passes.
    // Download needs 1 GiB, so nas-small is back and "gone" is out. Type comes before space:
    // sd-fixed with 3 GiB precedes sd-removable with 2 GiB, and only within one type does less
    // space win, as with usb-10g before usb-50g. "unknown" is never offered in spite of its 100
    // GiB.
    const struct {
      UseCase useCase;
      std::vector<std::string> expected;
    } cases[] = {
        {UseCase::General,
         {"nas-small", "nas-big", "gone", "usb-10g", "usb-50g", "sd-fixed", "sd-removable", "internal"}},
        {UseCase::Recording, {"nas-big", "usb-10g", "usb-50g", "sd-fixed", "sd-removable", "internal"}},
        {UseCase::Download, {"nas-small", "nas-big", "usb-10g", "usb-50g", "sd-fixed", "sd-removable", "internal"}},
    };
    ZqLogCapture log;
    for (const auto& row : cases) {
      const std::vector<StoragePartition> valid = locations.ListPrioritizedValidPartitions(row.useCase);
      EXPECT_EQ(Names(valid, root), row.expected) << row.useCase;
      ASSERT_TRUE(locations.GetHighestPriorityValidPartition(row.useCase).has_value());
      // The single answer has to agree with the head of the full list.
      EXPECT_EQ(locations.GetHighestPriorityValidPartition(row.useCase)->path, valid.front().path);
    }
    // The failed measurement is logged and does not stop the listing of the others.
    EXPECT_GT(log.Count("Failed to get free space for " + (root / "gone").string()), 0u);
    EXPECT_EQ(ZqThrownText([&] { locations.ListPrioritizedValidPartitions(static_cast<UseCase>(3)); }),
              "runtime_error: Unknown use case");
    EXPECT_EQ(ZqThrownText([&] { locations.GetHighestPriorityValidPartition(static_cast<UseCase>(3)); }),
              "runtime_error: Unknown use case");

    // The free space the locations compare is the one df reports.
    const auto df = zqtest::Run("df -B1 --output=avail " + zqtest::Quoted((root / "sd-fixed").string()));
    std::istringstream lines(df.output);
    std::string header;
    uint64_t available = 0;
    // The first line is the column's heading; the number of bytes follows on the second.
    std::getline(lines, header);
    lines >> available;
    EXPECT_EQ(ZqFileSystemUtils::GetFreeSpace(root / "sd-fixed"), available) << df.output;
    // Nothing has been written to it, so all of its 3 GiB are available.
    EXPECT_EQ(available, 3 * kGiB);
    // The network drive shrinks below the minimum, and the smaller USB partition's drive goes.
    ASSERT_EQ(mount(nullptr, (root / "nas-big").c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                    ("size=" + std::to_string(kGiB)).c_str()),
              0)
        << std::strerror(errno);
    platform.storage->Remove("/dev/usb-10g");
    // nas-big now has 1 GiB, below the 2 GiB that recording needs, and usb-10g went with its
    // drive. The rest keep their order.
    EXPECT_EQ(Names(locations.ListPrioritizedValidPartitions(UseCase::Recording), root),
              (std::vector<std::string>{"usb-50g", "sd-fixed", "sd-removable", "internal"}));
    locations.Stop();
    // Stop ended the discovery, so the storage manager lists nothing, and even the use case with a
    // minimum of 0 finds no partition.
    EXPECT_TRUE(locations.ListPrioritizedValidPartitions(UseCase::General).empty());
    EXPECT_FALSE(locations.GetHighestPriorityValidPartition(UseCase::General).has_value());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(StorageLocationManagerTest, EveryDriveReportFiresPartitionsChangedOnceUntilStop) {
  const ScopedFakeStorage platform(kGiB);
  StorageLocationManager locations;
  int first = 0;
  int second = 0;
  const ZqScopedConnection one = locations.ConnectToPartitionsChanged([&] { ++first; });
  // The drive is reported as attached, but the manager listens only from Start on.
  platform.storage->Attach("/dev/sdx", Type::RemovableUSBStorage);
  EXPECT_EQ(first, 0) << "not connected before Start";
  EXPECT_FALSE(platform.storage->IsDiscovering());
  locations.Start();
  EXPECT_TRUE(platform.storage->IsDiscovering());
  {
    const ZqScopedConnection two = locations.ConnectToPartitionsChanged([&] { ++second; });
    platform.storage->Attach("/dev/sdb", Type::RemovableUSBStorage);
    platform.storage->Mount("/dev/sdb", PartitionAt("/media/stick", Type::RemovableUSBStorage));
  }
  platform.storage->Remove("/dev/sdb");
  // Attach, Mount and Remove report once each. The second callback was gone before the removal and
  // so saw two of them.
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 2);
  // A second start replaces the connection: still one call per report.
  locations.Start();
  platform.storage->Attach("/dev/sdc", Type::RemovableSDCardStorage);
  EXPECT_EQ(first, 4);
  locations.Stop();
  // A single Stop ends the discovery although Start was called twice. The scripted manager counts
  // its starts, so a repeated Start must not leave an extra one behind.
  EXPECT_FALSE(platform.storage->IsDiscovering());
  platform.storage->Remove("/dev/sdc");
  EXPECT_EQ(first, 4);
  // Stopping again while already stopped has to be harmless.
  locations.Stop();
  // Two managers each hold one start of the discovery.
  StorageLocationManager other;
  other.Start();
  locations.Start();
  other.Stop();
  // The count went from 2 to 1: one manager's Stop must not end the discovery that the other still
  // needs.
  EXPECT_TRUE(platform.storage->IsDiscovering());
  locations.Stop();
  EXPECT_FALSE(platform.storage->IsDiscovering());
}

// A partition names the disk of its drive; a malfunctioning partition reports that drive.
TEST(StorageLocationManagerTest, APartitionFindsItsDriveByItsParentDiskPath) {
  auto storage = std::make_shared<FakeStorageManager>();
  // The first Add creates the drive and gives it the partition's type; the second finds the same
  // disk path and only adds its partition, so one drive holds both.
  storage->Add("/dev/sd", {"/sd-fixed", Type::NonRemovableSDCardStorage});
  storage->Add("/dev/sd", {"/sd-removable", Type::NonRemovableSDCardStorage});
  storage->Add("/dev/usb", {"/usb", Type::RemovableUSBStorage});
  StoragePartition onSd{"/sd-fixed", Type::NonRemovableSDCardStorage};
  // Spelled differently from the drive's "/dev/sd" on purpose: the two are matched as normalized
  // paths, not as text.
  onSd.parentDiskPath = "/dev/./sd";
  const auto drive = storage->GetParentDriveForPartition(onSd);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->diskPath, "/dev/sd");
  EXPECT_EQ(drive->storageType, Type::NonRemovableSDCardStorage);
  EXPECT_EQ(drive->partitions.size(), 2u);
  // Has the path of a partition that is really listed but names another disk as its parent.
  StoragePartition elsewhere{"/usb"};
  elsewhere.parentDiskPath = "/dev/other";
  EXPECT_EQ(storage->GetParentDriveForPartition(elsewhere), nullptr) << "the path alone finds no drive";
  StoragePartition onUsb{"/usb", Type::RemovableUSBStorage};
  onUsb.parentDiskPath = "/dev/usb";
  storage->ReportMalfunctioningDrive(onUsb);
  // No drive belongs to this partition, so nothing may be added to the reported ones.
  storage->ReportMalfunctioningDrive(elsewhere);
  EXPECT_EQ(storage->ReportedDrives(), std::vector<std::string>{"/dev/usb"});
}

TEST(StorageLocationManagerTest, PartitionsAreEqualByNormalPathAndEveryOtherField) {
  const StoragePartition base{"/media/a", Type::RemovableUSBStorage, Usage::Recording, 4'000'000'000};
  StoragePartition other = base;
  // Normalizing gives "/media/a/", so the slash at the end must not count as a difference either.
  other.path = "/media/./x/../a/";
  EXPECT_EQ(other, base);
  // Restored before every change, so that exactly one field differs and each comparison tests that
  // field alone.
  other = base;
  other.storageType = Type::RemovableSDCardStorage;
  EXPECT_NE(other, base);
  other = base;
  other.usage = Usage::Other;
  EXPECT_NE(other, base);
  other = base;
  other.fileSizeLimit = 1;
  EXPECT_NE(other, base);
}

TEST(StorageLocationManagerTest, TheStorageManagerNamesItsTypes) {
  const struct {
    Type type;
    const char* name;
  } types[] = {{Type::Unknown, "Unknown"},
               {Type::InternalDrive, "InternalDrive"},
               {Type::RemovableUSBStorage, "RemovableUSBStorage"},
               {Type::NonRemovableSDCardStorage, "NonRemovableSDCardStorage"},
               {Type::RemovableSDCardStorage, "RemovableSDCardStorage"},
               {Type::NetworkDrive, "NetworkDrive"}};
  for (const auto& row : types) EXPECT_EQ(ZqStorageManager::StorageTypeToString(row.type), row.name);
  // A number without a name must throw and not yield some default text, and the same holds for the
  // usages below.
  EXPECT_EQ(ZqThrownText([] { ZqStorageManager::StorageTypeToString(static_cast<Type>(9)); }),
            "runtime_error: Unrecognized storage type.");
  const struct {
    Usage usage;
    const char* name;
  } usages[] = {{Usage::Recording, "Recording"},
                {Usage::Logging, "Logging"},
                {Usage::Ignored, "Ignored"},
                {Usage::Other, "Other"}};
  for (const auto& row : usages) EXPECT_EQ(ZqStorageManager::PartitionUsageTypeToString(row.usage), row.name);
  EXPECT_EQ(ZqThrownText([] { ZqStorageManager::PartitionUsageTypeToString(static_cast<Usage>(4)); }),
            "runtime_error: Unrecognized partition usage type.");
}

// The scripted manager the location tests stand on lists only while discovery runs (counted):
// the internal recording directory first, then the drives' partitions.
TEST(StorageLocationManagerTest, TheStorageManagerListsPartitionsOnlyWhileDiscovering) {
  FakeStorageManager storage;
  storage.Add("/dev/sdb", {"/media/stick", Type::RemovableUSBStorage});
  EXPECT_TRUE(storage.ListPartitions(ZqStorageManager::Query::All).empty());
  // Started twice, so two stops are needed before the list becomes empty again.
  storage.StartDiscovering();
  storage.StartDiscovering();
  // Asks the storage again at each call, so that the checks see the effect of the step just before
  // them.
  const auto paths = [&storage] {
    std::vector<std::string> listed;
    for (const auto& partition : storage.ListPartitions(ZqStorageManager::Query::All)) listed.push_back(partition.path);
    return listed;
  };
  EXPECT_EQ(paths(), std::vector<std::string>{"/media/stick"});
  storage.SetInternalDriveDirectory(std::filesystem::path("/recordings"));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/recordings", "/media/stick"}));
  // An empty path takes the internal directory out of the list again; it must not be listed as a
  // partition with an empty path.
  storage.SetInternalDriveDirectory(std::filesystem::path());
  EXPECT_EQ(paths(), std::vector<std::string>{"/media/stick"});
  storage.StopDiscovering();
  EXPECT_EQ(paths().size(), 1u) << "one start is still held";
  storage.StopDiscovering();
  EXPECT_TRUE(storage.ListPartitions(ZqStorageManager::Query::All).empty());
}

TEST(StorageLocationManagerTest, AFileNameIsTheTimeTheIdentifierAndTheSuffix) {
  // The clock stands just short of the next second. The name still says 22.13.20, so the fraction
  // is cut off and not rounded up.
  ZqScopedWallClock clock(1'700'000'000, 999'999);
  EXPECT_EQ(StorageLocationManager::CreateFileName("array-1", ".zqr"), "2023-11-14T22.13.20UTC_array-1.zqr");
  // Without an identifier the underscore is left out too, and the suffix is added as it is given,
  // with its own dot.
  EXPECT_EQ(StorageLocationManager::CreateFileName("", ".mp4_r"), "2023-11-14T22.13.20UTC.mp4_r");
}

}  // namespace
