// The space of the recording partitions, checked against df, and the average data rate kept
// across restarts.
#include <core/storage/location/DiskSpaceInfoProvider.h>
#include <core/storage/location/StorageLocationManager.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include "LocationTestSupport.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Members are built in declaration order: the folders come first, so the provider already starts
// out with them in place, and mLocations must precede mProvider, which is constructed from it.
class DiskSpaceInfoProviderTest : public ::testing::Test {
 protected:
  ZqScopedXdgFolders mFolders;
  std::shared_ptr<FakeStorageLocations> mLocations = std::make_shared<FakeStorageLocations>();
  DiskSpaceInfoProvider mProvider{mLocations};
};

TEST_F(DiskSpaceInfoProviderTest, GivesOneEntryPerDistinctPartitionPath) {
  ZqTestTempFolder folder;
  // The nested b is needed by the case that walks through "b/..", since such a path resolves on
  // disk only if b exists.
  std::filesystem::create_directories(folder / "a" / "b");
  const std::string a = (folder / "a").string();
  const std::string missing = (folder / "missing").string();
  // expectedPaths and readable run in parallel, one element per expected partition, and are read
  // with the same index below.
  struct Case {
    const char* name;
    std::vector<std::string> partitions;
    std::vector<std::string> expectedPaths;
    std::vector<bool> readable;
    size_t warnings;
  };
  // In the third row three spellings name one folder and must collapse into a single entry. In the
  // last row the missing folder comes first, which also shows that the order of the partitions is
  // kept and that one failure does not stop the next lookup.
  const std::vector<Case> cases = {
      {"none", {}, {}, {}, 0},
      {"one", {a}, {a}, {true}, 0},
      {"the same folder through . and ..", {a, a + "/./b/..", folder.Path().string() + "/a/."}, {a}, {true}, 0},
      {"a missing folder", {missing, a}, {missing, a}, {false, true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mLocations->SetPartitions(c.partitions);
    // Created anew in each round, so a warning is counted for the case that caused it.
    ZqLogCapture log;
    const ZqDiskSpaceInfo info = mProvider.GetDiskSpaceInfo();
    ASSERT_EQ(info.partitions.size(), c.expectedPaths.size());
    for (size_t i = 0; i < info.partitions.size(); ++i) {
      EXPECT_EQ(info.partitions[i].path, std::filesystem::path(c.expectedPaths[i]).lexically_normal()) << i;
      // An unreadable partition is still listed, with capacity 0, instead of being dropped.
      EXPECT_EQ(info.partitions[i].capacity > 0, c.readable[i]) << i;
      // For an unreadable partition this also forces available to 0, as its capacity is 0.
      EXPECT_LE(info.partitions[i].available, info.partitions[i].capacity) << i;
    }
    // Matches up to the colon only, because the reason after it comes from the system. The first
    // three cases expect 0, as they never name the missing folder.
    EXPECT_EQ(log.CountAt(2, "Failed to get space info for " + missing + ": "), c.warnings);
    EXPECT_EQ(info.averageDataRate, 0.0);
  }
  // Four cases give {1, 1, 1, 1}: each call of GetDiskSpaceInfo asks for the partitions once, even
  // when several of them turn out to be the same folder.
  EXPECT_EQ(mLocations->Queries(), std::vector<int>(cases.size(), 1));
}

TEST_F(DiskSpaceInfoProviderTest, KeepsTheAverageDataRateAcrossRestarts) {
  // Reading before the first update makes sure that the zero found here is not held on to
  // afterwards.
  EXPECT_EQ(mProvider.GetDiskSpaceInfo().averageDataRate, 0.0);
  mProvider.UpdateDataWriteRate(1500000.0);
  EXPECT_EQ(mProvider.GetDiskSpaceInfo().averageDataRate, 1500000.0);
  // A second provider plays the restart. It shares only the locations with mProvider, so the rate
  // has to come from the store.
  EXPECT_EQ(DiskSpaceInfoProvider(mLocations).GetDiskSpaceInfo().averageDataRate, 1500000.0);
  // Pins the record name and the field name on disk; renaming either would make a rate stored
  // earlier unreadable.
  EXPECT_EQ(ZqKeyValueAtomicStore().Load("LastAverageDataRate"),
            (ZqKeyValueList{{"dataRateInBytesPerSecond", 1500000.0}}));
}

TEST_F(DiskSpaceInfoProviderTest, AStoredRecordWithoutTheRateLogsAnErrorAndGivesZero) {
  // The record exists but lacks the expected field, which is a different path from having no
  // record at all: that one gives zero in the test above.
  ZqKeyValueAtomicStore().Store("LastAverageDataRate", ZqKeyValueList{{"rate", 12.0}});
  ZqLogCapture log;
  EXPECT_EQ(mProvider.GetDiskSpaceInfo().averageDataRate, 0.0);
  EXPECT_EQ(log.CountAt(1,
                        "std::optional<DiskSpaceInfoProvider::BytesPerSecond> (anonymous "
                        "namespace)::LoadAverageDataRate() exception when reading LastAverageDataRate: "),
            1u);
}

// On a disk of its own, which nobody else writes to while both look.
TEST(DiskSpaceInfoProviderDfTest, EqualsTheSpaceDfReportsForTheSameFolder) {
  ZQ_REQUIRE_TOOL("df");
  // An ASSERT inside the lambda leaves only the lambda, not the test. The returned value is set
  // when the disk could not be used and then holds the reason.
  const auto skipped = ZqRunOnSmallDisk(3 * 1024 * 1024, [](const std::filesystem::path& disk) {
    ZqScopedXdgFolders folders;
    // Uses up part of the disk, so that available differs from the size and a mix-up of the two
    // would be noticed.
    ZqTestTempFolder::WriteFile(disk / "some.bytes", std::string(300000, 'x'));
    const ScopedFakeStorage platform(0);
    std::filesystem::create_directories(disk / "Recordings");
    platform.storage->SetInternalDriveDirectory(disk / "Recordings");
    const auto locations = std::make_shared<StorageLocationManager>();
    locations->Start();
    const ZqDiskSpaceInfo info = DiskSpaceInfoProvider(locations).GetDiskSpaceInfo();
    ASSERT_EQ(info.partitions.size(), 1u);
    // -B1 makes df count in bytes, like the provider, and --output fixes the columns to size and
    // then avail, the order in which they are read below.
    const auto df = zqtest::Run("df -B1 --output=size,avail " + zqtest::Quoted((disk / "Recordings").string()));
    ASSERT_EQ(df.exitCode, 0) << df.output;
    std::istringstream lines(df.output);
    std::string header;
    // Drops the line with the column titles, which would otherwise make the numeric reads fail.
    std::getline(lines, header);
    uint64_t size = 0;
    uint64_t available = 0;
    lines >> size >> available;
    EXPECT_EQ(info.partitions[0].capacity, size) << df.output;
    EXPECT_EQ(info.partitions[0].available, available) << df.output;
    // Proves that df looked at the small disk, 3145728 bytes, and not at the file system around
    // it.
    EXPECT_EQ(size, 3u * 1024 * 1024);
  });
  // Has to stand in the test body, because GTEST_SKIP returns from the function it is used in.
  if (skipped) GTEST_SKIP() << *skipped;
}

// The desktop's own storage manager records into "Recordings" on the desktop, and the storage
// locations take it while it has the recording minimum free.
TEST(DesktopStorageTest, TheInternalRecordingFolderIsRecordingsOnTheDesktop) {
  ZqScopedXdgFolders folders;
  const std::shared_ptr<ZqStorageManager> storage = ZqPlatform::GetInstance()->GetStorageManager();
  ASSERT_TRUE(storage);
  const std::filesystem::path expected =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Desktop) / "Recordings";
  // rfind with position 0 can match only at the beginning, so this is a "starts with" check: the
  // desktop must lie in the temporary folders and not be that of the user running the test.
  EXPECT_EQ(expected.string().rfind((folders.Path() / "desktop").string() + "/", 0), 0u) << expected;
  StorageLocationManager locations;
  locations.Start();
  EXPECT_EQ(storage->GetInternalDriveDirectory(), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  const auto partitions = locations.ListRecordingPartitions(ZqStorageManager::Query::InternalOnly);
  ASSERT_EQ(partitions.size(), 1u);
  EXPECT_EQ(partitions[0].path, expected.string());
  EXPECT_EQ(partitions[0].storageType, ZqStorageType::InternalDrive);
  // Depends on the machine running the test, so the result is computed and not assumed: with less
  // free space than the minimum, the Recording query below must give nothing.
  const bool roomy = ZqFileSystemUtils::GetFreeSpace(expected) >=
                     static_cast<uint64_t>(locations.GetMinimumFreeSpaceRequiredForRecording());
  EXPECT_EQ(locations.GetHighestPriorityValidPartition(StorageLocationManagerInterface::UseCase::Recording).has_value(),
            roomy);
  // The General use case is expected to give the folder whether or not roomy holds.
  EXPECT_EQ(locations.GetHighestPriorityValidPartition(StorageLocationManagerInterface::UseCase::General)->path,
            expected.string());
  locations.Stop();
}

}  // namespace
