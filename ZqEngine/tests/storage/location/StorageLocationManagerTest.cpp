#include <core/storage/location/StorageLocationManager.h>
#include <zqf/time/ZqTimestamp.h>

#include <gtest/gtest.h>

#include "storage/location/FakeStorageManager.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedWallClock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kGiB = 1'073'741'824ULL;
using Usage = ZqStorageManager::PartitionUsageType;

std::vector<std::string> Paths(const std::vector<StoragePartition>& partitions) {
  std::vector<std::string> paths;
  for (const auto& partition : partitions) paths.push_back(partition.path);
  return paths;
}

// Every storage type, a partition for logging, and free space around the minimum of 4 GiB of memory
// (3 GiB).
std::shared_ptr<FakeStorageManager> MachineStorage() {
  auto storage = std::make_shared<FakeStorageManager>();
  storage->Add("internal", {"/internal", ZqStorageType::InternalDrive}, 100 * kGiB);
  storage->Add("usb", {"/usb", ZqStorageType::RemovableUSBStorage}, 2 * kGiB);
  storage->Add("sd", {"/sd-removable", ZqStorageType::RemovableSDCardStorage}, 50 * kGiB);
  storage->Add("sd", {"/sd-fixed", ZqStorageType::NonRemovableSDCardStorage}, 3 * kGiB);
  storage->Add("nas", {"/nas", ZqStorageType::NetworkDrive}, 10 * kGiB);
  storage->Add("odd", {"/unknown", ZqStorageType::Unknown}, 100 * kGiB);
  storage->Add("internal", {"/logs", ZqStorageType::InternalDrive, Usage::Logging}, 100 * kGiB);
  storage->Add("nas", {"/nas-small", ZqStorageType::NetworkDrive}, kGiB / 2);
  return storage;
}

}  // namespace

TEST(StorageLocationManagerTest, ValidPartitionsComeByStorageTypeAndFreeSpace) {
  const StorageLocationManager locations(4 * kGiB, MachineStorage());
  EXPECT_EQ(locations.GetMinimumFreeSpaceRequiredForRecording(), 3 * kGiB);
  const struct {
    int useCase;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {"/nas", "/nas-small", "/usb", "/sd-fixed", "/sd-removable", "/internal"}},
      {1, {"/nas", "/sd-fixed", "/sd-removable", "/internal"}},
      {2, {"/nas", "/usb", "/sd-fixed", "/sd-removable", "/internal"}},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(Paths(locations.GetPrioritizedValidPartitions(row.useCase)), row.expected) << row.useCase;
    EXPECT_EQ(locations.GetHighestPriorityValidPartition(row.useCase)->path, row.expected.front()) << row.useCase;
  }
  // Every recording partition, whatever its free space or type; never the logging one.
  EXPECT_EQ(
      Paths(locations.ListRecordingPartitions(1)),
      (std::vector<std::string>{"/internal", "/usb", "/sd-removable", "/sd-fixed", "/nas", "/unknown", "/nas-small"}));
  for (int useCase : {-1, 3}) {
    EXPECT_EQ(ZqThrownText([&] { locations.GetHighestPriorityValidPartition(useCase); }),
              "runtime_error: Unknown use case");
  }
}

TEST(StorageLocationManagerTest, AnUnpluggedOrFullDriveGivesWayToTheNextPartition) {
  auto storage = MachineStorage();
  const StorageLocationManager locations(4 * kGiB, storage);
  storage->Unplug("nas");
  EXPECT_EQ(locations.GetHighestPriorityValidPartition(1)->path, "/sd-fixed");
  storage->SetAvailableBytes("/sd-fixed", 3 * kGiB - 1);
  EXPECT_EQ(locations.GetHighestPriorityValidPartition(1)->path, "/sd-removable");
  storage->Unplug("sd");
  storage->SetAvailableBytes("/internal", 0);
  EXPECT_FALSE(locations.GetHighestPriorityValidPartition(1).has_value());
  EXPECT_EQ(locations.GetHighestPriorityValidPartition(0)->path, "/usb");
}

TEST(StorageLocationManagerTest, TheRecordingMinimumFollowsThePhysicalMemory) {
  const struct {
    uint64_t memory;
    uint64_t minimum;
  } cases[] = {{0, 0},
               {1000, 2000},
               {1'000'000'000, 2'000'000'000},
               {1'610'612'736, 3'221'225'472},
               {2'000'000'000, 3'221'225'472},
               {2'000'000'003, 2'000'000'000},
               {3'000'000'002, 3'000'000'000},
               {16 * kGiB, 3'221'225'472}};
  for (const auto& row : cases) {
    EXPECT_EQ(StorageLocationManager::MinimumFreeSpaceForMemory(row.memory), row.minimum) << row.memory;
  }
}

TEST(StorageLocationManagerTest, APartitionFindsItsDriveByPath) {
  auto storage = MachineStorage();
  const auto drive = storage->GetParentDriveForPartition({"/sd-fixed/", ZqStorageType::NonRemovableSDCardStorage});
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->identifier, "sd");
  EXPECT_EQ(drive->partitions.size(), 2u);
  EXPECT_EQ(storage->GetParentDriveForPartition({"/elsewhere"}), nullptr);
  storage->ReportMalfunctioningPartition({"/usb"});
  storage->ReportMalfunctioningPartition({"/elsewhere"});
  EXPECT_EQ(storage->ReportedDrives(), std::vector<std::string>{"usb"});
}

TEST(StorageLocationManagerTest, PartitionsAreEqualByNormalPathAndEveryOtherField) {
  const StoragePartition base{"/media/a", ZqStorageType::RemovableUSBStorage, Usage::Recording, 4'000'000'000};
  StoragePartition other = base;
  other.path = "/media/./x/../a/";
  EXPECT_EQ(other, base);
  other = base;
  other.storageType = ZqStorageType::RemovableSDCardStorage;
  EXPECT_NE(other, base);
  other = base;
  other.usageType = Usage::Other;
  EXPECT_NE(other, base);
  other = base;
  other.fileSizeLimit = 1;
  EXPECT_NE(other, base);
}

TEST(StorageLocationManagerTest, TheDefaultStorageListsOnlyTheInternalRecordingDirectory) {
  ZqStorageManager storage;
  EXPECT_TRUE(storage.ListPartitions(ZqStorageManager::Query::AllPartitions).empty());
  storage.SetInternalRecordingDirectory(std::filesystem::path());
  EXPECT_TRUE(storage.ListPartitions(ZqStorageManager::Query::AllPartitions).empty());
  storage.SetInternalRecordingDirectory("/recordings");
  for (auto query : {ZqStorageManager::Query::AllPartitions, ZqStorageManager::Query::InternalRecordingDirectory}) {
    EXPECT_EQ(storage.ListPartitions(query), std::vector<StoragePartition>{StoragePartition{"/recordings"}});
  }
  EXPECT_EQ(ZqStorageManager::StorageTypeToString(ZqStorageType::NonRemovableSDCardStorage),
            "NonRemovableSDCardStorage");
  EXPECT_EQ(ZqStorageManager::StorageTypeToString(static_cast<ZqStorageType>(9)), "Unknown");
}

TEST(StorageLocationManagerTest, AFileNameIsTheTimeTheIdentifierAndTheExtension) {
  ZqScopedWallClock clock(1'700'000'000);
  const std::string time = ZqTimestamp::Now().ToFileNameFriendlyUtcString(0);
  EXPECT_EQ(StorageLocationManager::CreateFileName("array-1", ".zqr"), time + "_array-1.zqr");
  EXPECT_EQ(StorageLocationManager::CreateFileName("", ".zqld"), time + ".zqld");
}
