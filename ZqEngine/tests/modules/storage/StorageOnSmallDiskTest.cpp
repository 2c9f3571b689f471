// The running storage module recording onto a small file system of its own (a tmpfs in the
// test's user and mount namespace): the free-space floor that stops a recording, and purging by
// free space and by age. The machine's memory is replaced by a small one so that the recording
// minimum fits the disk: 96 MiB give a minimum of 192 MiB, and a quarter of it (24 MiB) still
// holds the demo array's blocks queued for writing (about 17 MB). A recording's writer reports the
// free space once a minute of recorded time.
#include <core/recording/format/ZqSourceFile.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/StorageLocationManager.h>
#include <core/storage/purge/PurgeStorage.h>
#include <core/storage/purge/PurgeStorageController.h>
#include <core/storage/writer/StreamsWriterSynchronizer.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/api/TlsModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/storage/StorageManager.h>
#include <modules/storage/StorageModule.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include "api/framework/ApiMessageRecorder.h"
#include "session/HeadlessDemoSession.h"
#include "storage/archive/ArchiveTestSupport.h"
#include "storage/location/LocationTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace storage_on_small_disk_test {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kRecordingMemory = 96 * kMiB;
constexpr long long kNanosPerSecond = 1'000'000'000LL;

// The desktop's storage manager records into a folder of the disk; the platform reports `memory`.
class SmallDiskPlatform {
 public:
  SmallDiskPlatform(const std::filesystem::path& recordings, uint64_t memory)
      : mPlatform(memory), mOverride(mPlatform) {
    std::filesystem::create_directories(recordings);
    ZqPlatform::GetInstance()->GetStorageManager()->SetInternalDriveDirectory(recordings);
  }

 private:
  MemoryPlatform mPlatform;
  ZqScopedPlatformOverride mOverride;
};

void AddStorage(session_test::HeadlessDemoSession& demo) {
  // Other writers fill the disk; the recording's pictures play no part here: small ones.
  demo.demoConfig = session_test::HeadlessDemoSession::DemoWithASmallCamera();
  demo.addModules = [](ZqEngine& engine) {
    engine.RegisterModule(std::make_unique<StorageModule>());
    return std::vector<std::string>{StorageModule::kModuleId};
  };
}

// The length the source has recorded so far; 0 before its triggers are registered.
double RecordedSeconds(RecordingManager& manager) {
  try {
    const auto states = manager.GetRecordingSourceStates();
    return states.empty() ? 0.0 : static_cast<double>(states[0].recordedLength.GetNanoSeconds()) * 1e-9;
  } catch (const std::out_of_range&) {
    return 0.0;
  }
}

// Records the demo array manually until it has recorded `seconds`, then stops; the closed file.
std::string RecordFor(RecordingManager& manager, const std::string& source, double seconds) {
  std::mutex mutex;
  std::vector<std::string> closed;
  const ZqScopedConnection closing =
      manager.ConnectToRecordingsClosed([&](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
        std::lock_guard<std::mutex> lock(mutex);
        closed.insert(closed.end(), paths.begin(), paths.end());
      });
  manager.GetManualRecordingManager()->StartManualRecording(source);
  EXPECT_TRUE(ZqWaitUntil([&] { return RecordedSeconds(manager) > seconds; }));
  manager.GetManualRecordingManager()->StopManualRecording(source);
  EXPECT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !closed.empty();
  }));
  std::lock_guard<std::mutex> lock(mutex);
  return closed.empty() ? std::string() : closed.front();
}

// The paths the archive deletes, in order, with the time of each.
class Deletions {
 public:
  explicit Deletions(RecordingArchive& archive)
      : mConnection(archive.ConnectToSourceFileWillBeDeletedSignal([this](const ZqSourceFile& file) {
          std::lock_guard<std::mutex> lock(mMutex);
          mPaths.push_back(file.filePath);
          mTimes.push_back(ZqTimestamp::Now());
        })) {}
  std::vector<std::string> Paths() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPaths;
  }
  std::vector<ZqTimestamp> Times() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTimes;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mPaths;
  std::vector<ZqTimestamp> mTimes;
  ZqScopedConnection mConnection;
};

// Below three quarters of the recording minimum the recording stops, and its file is whole. The
// writer's report a minute into the recording finds the disk below the floor: with 160 MiB of
// memory a recording needs 320 MiB to start (330 MiB are free) and stops below 240 MiB; another
// writer leaves 230 MiB, which hold the minute's recording.
TEST(StorageOnSmallDiskTest, ARecordingStopsWithItsFileWholeWhenTheDiskFallsBelowTheFloor) {
  ZQ_REQUIRE_RECORDING_CHECKER();
  const auto skipped = ZqRunOnSmallDisk(400 * kMiB, [](const std::filesystem::path& disk) {
    const SmallDiskPlatform platform(disk / "Recordings", 160 * kMiB);
    ZqTestTempFolder::WriteFile(disk / "filler", std::string(70 * kMiB, 'f'));
    // The writer's free-space report every 2 s of recording rather than every minute.
    StreamsWriterSynchronizer::SetStatusPeriodForTesting(2.0);
    struct RestorePeriod {
      ~RestorePeriod() { StreamsWriterSynchronizer::SetStatusPeriodForTesting(0.0); }
    } restorePeriod;
    session_test::HeadlessDemoSession demo;
    AddStorage(demo);
    ZQ_REQUIRE_SET_UP(demo.Open());
    auto* storage = FindModule<StorageModule>(*demo.engine);
    const std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
    EXPECT_EQ(storage->GetStorageLocations()->GetMinimumFreeSpaceRequiredForRecording(),
              320 * static_cast<int64_t>(kMiB));
    EXPECT_EQ(manager->GetForceStopFloor(), 240 * kMiB);
    std::mutex mutex;
    std::vector<RecordingManager::RecordingEvent> events;
    std::vector<std::string> closed;
    const ZqScopedConnection eventConnection =
        manager->ConnectToRecordingEvents([&](RecordingManager::RecordingEvent e) {
          std::lock_guard<std::mutex> lock(mutex);
          events.push_back(e);
        });
    const ZqScopedConnection closedConnection = manager->ConnectToRecordingsClosed(
        [&](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
          std::lock_guard<std::mutex> lock(mutex);
          closed.insert(closed.end(), paths.begin(), paths.end());
        });
    demo.SelectArray();
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; }));
    manager->GetManualRecordingManager()->StartManualRecording(demo.ArraySourceIdentifier());
    ASSERT_TRUE(ZqWaitUntil([&] { return RecordedSeconds(*manager) > 1.0; }));
    // Another writer fills the disk to below the floor while the recording runs.
    const uint64_t free = ZqFileSystemUtils::GetFreeSpace(disk);
    ASSERT_GT(free, 231 * kMiB);
    ZqTestTempFolder::WriteFile(disk / "more filler", std::string(free - 230 * kMiB, 'f'));
    ASSERT_TRUE(ZqWaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          return !closed.empty() && manager->GetActiveRecordings().empty();
        },
        std::chrono::seconds(120)));
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_NE(std::find(events.begin(), events.end(), RecordingManager::RecordingEvent::OutOfDiskSpace),
                events.end());
    }
    EXPECT_LT(ZqFileSystemUtils::GetFreeSpace(disk), 240 * kMiB);
    const std::string path = closed.front();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), disk / "Recordings");
    const auto blocks = rectest::ReadIdentifiers(path);
    ASSERT_FALSE(blocks.empty());
    EXPECT_GT(blocks.back().sampleTimestamp.GetNanoSeconds() - blocks.front().sampleTimestamp.GetNanoSeconds(),
              kNanosPerSecond);
    const auto result = rectest::RunChecker(path, "");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    demo.engine->UnloadModule(StorageModule::kModuleId);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// A threshold of 1 GiB lies above all the space there is: every finished recording goes, oldest
// first, and the one being written stays.
TEST(StorageOnSmallDiskTest, AThresholdAboveTheFreeSpacePurgesEveryFinishedRecordingOldestFirst) {
  const auto skipped = ZqRunOnSmallDisk(256 * kMiB, [](const std::filesystem::path& disk) {
    const SmallDiskPlatform platform(disk / "Recordings", kRecordingMemory);
    session_test::HeadlessDemoSession demo;
    AddStorage(demo);
    ZQ_REQUIRE_SET_UP(demo.Open());
    auto* storage = FindModule<StorageModule>(*demo.engine);
    const std::shared_ptr<StorageManager> manager = storage->GetStorageManager();
    const std::string source = demo.ArraySourceIdentifier();
    demo.SelectArray();
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->recordingManager->GetStreamGroupSources().size() == 1; }));
    std::vector<std::string> finished;
    for (int i = 0; i < 3; ++i) finished.push_back(RecordFor(*manager->recordingManager, source, 0.5));
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->recordingArchive->ListSourceFiles().size() == 3; }));
    manager->recordingManager->GetManualRecordingManager()->StartManualRecording(source);
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->recordingManager->GetActiveRecordings().size() == 1; }));
    const std::string ongoing = manager->recordingManager->GetActiveRecordings().at(0);

    const Deletions deletions(*manager->recordingArchive);
    PurgeStorageOptions options;
    options.onAvailableStorage = 1;
    manager->GetPurgeStorageController()->SetPurgeStorageOptions(options);
    ASSERT_TRUE(ZqWaitUntil([&] { return deletions.Paths().size() == 3; }));
    EXPECT_EQ(deletions.Paths(), finished);
    // The signal comes before each file goes.
    EXPECT_TRUE(ZqWaitUntil([&] {
      return std::none_of(finished.begin(), finished.end(),
                          [](const std::string& path) { return std::filesystem::exists(path); });
    })) << "the purged files are gone";
    EXPECT_EQ(manager->recordingManager->GetActiveRecordings(), std::vector<std::string>{ongoing});
    EXPECT_TRUE(std::filesystem::exists(ongoing));
    manager->GetPurgeStorageController()->SetPurgeStorageOptions({});
    manager->recordingManager->GetManualRecordingManager()->StopManualRecording(source);
    demo.engine->UnloadModule(StorageModule::kModuleId);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// An engine with the storage module started over recordings written as fixtures.
class FixtureStorage {
 public:
  FixtureStorage() {
    engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
    engine.RegisterModule(std::make_unique<StorageModule>());
    engine.LoadModule(StorageModule::kModuleId);
    engine.ModulesFinishedLoaded();
    manager = FindModule<StorageModule>(engine)->GetStorageManager();
  }
  ~FixtureStorage() {
    engine.UnloadModule(StorageModule::kModuleId);
    engine.UnloadModule(SourceDiscoveryModule::kModuleId);
  }

  ZqScopedXdgFolders folders;
  ZqEngine engine{nullptr, false};
  std::shared_ptr<StorageManager> manager;
};

// Seconds after archive_test::kBaseSeconds of an instant `secondsAgo` before now.
double Ago(double secondsAgo) {
  return static_cast<double>(ZqTimestamp::Now().GetNanoSeconds()) * 1e-9 - archive_test::kBaseSeconds - secondsAgo;
}

TEST(StorageOnSmallDiskTest, AThresholdBelowTheFreeSpaceOfALargeDiskPurgesNothing) {
  const auto description = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(description, ZqSpiral64Resources::kNotWritten);
  const auto skipped = ZqRunOnSmallDisk(3ULL * 1024 * kMiB, [&](const std::filesystem::path& disk) {
    const SmallDiskPlatform platform(disk / "Recordings", 4 * kMiB);
    for (int i = 0; i < 3; ++i) {
      archive_test::WriteRecording(disk / "Recordings" / ("r" + std::to_string(i) + ".vel"), description,
                                   Ago(100 - 10 * i), Ago(98 - 10 * i));
    }
    FixtureStorage storage;
    archive_test::Rebuild(*storage.manager->recordingArchive);
    ASSERT_EQ(storage.manager->recordingArchive->ListSourceFiles().size(), 3u);
    PurgeStorageOptions options;
    options.onAvailableStorage = 1;
    const Deletions deletions(*storage.manager->recordingArchive);
    {
      // The worker's first pass, and one more on this thread; both done when it is gone.
      PurgeStorage purge(options, StorageManager::CreatePurgeStorageCallbacks(storage.manager->recordingArchive,
                                                                              storage.manager->diskSpaceInfoProvider));
      purge.Purge();
    }
    EXPECT_TRUE(deletions.Paths().empty());
    EXPECT_EQ(storage.manager->recordingArchive->ListSourceFiles().size(), 3u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Under an age limit of an hour a recording started an hour and a second ago goes at once; one of
// 59 min 59 s stays, and goes within 2 s after it has crossed the limit.
TEST(StorageOnSmallDiskTest, AnAgeLimitPurgesARecordingSoonAfterItCrossesTheLimit) {
  const auto description = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(description, ZqSpiral64Resources::kNotWritten);
  const auto skipped = ZqRunOnSmallDisk(64 * kMiB, [&](const std::filesystem::path& disk) {
    const SmallDiskPlatform platform(disk / "Recordings", 4 * kMiB);
    const std::filesystem::path older = disk / "Recordings" / "older.vel";
    const std::filesystem::path younger = disk / "Recordings" / "younger.vel";
    const double olderStart = Ago(3601);
    const double youngerStart = Ago(3599);
    archive_test::WriteRecording(older, description, olderStart, olderStart + 1);
    archive_test::WriteRecording(younger, description, youngerStart, youngerStart + 1);
    FixtureStorage storage;
    archive_test::Rebuild(*storage.manager->recordingArchive);
    ASSERT_EQ(storage.manager->recordingArchive->ListSourceFiles().size(), 2u);
    const Deletions deletions(*storage.manager->recordingArchive);
    PurgeStorageOptions options;
    options.onRecordingAge = 1;
    storage.manager->GetPurgeStorageController()->SetPurgeStorageOptions(options);
    ASSERT_TRUE(ZqWaitUntil([&] { return deletions.Paths().size() == 2; }));
    EXPECT_EQ(deletions.Paths(), (std::vector<std::string>{older.string(), younger.string()}));
    // The younger one crossed the hour at its start plus 3600 s.
    const ZqTimestamp crossed = archive_test::At(youngerStart + 3600.0);
    const ZqTimestamp deleted = deletions.Times().at(1);
    EXPECT_GE(deleted, crossed);
    EXPECT_LE((deleted - crossed).GetNanoSeconds(), 2 * kNanosPerSecond);
    storage.manager->GetPurgeStorageController()->SetPurgeStorageOptions({});
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The recording API's disk-space and disk-status streams follow the disk as it fills: 160 MiB of
// memory ask for 320 MiB free to record, of the 400 MiB of the disk; a filler of 200 MiB leaves
// too little. In a network of its own, where the API server has its fixed port to itself.
TEST(StorageOnSmallDiskTest, TheDiskSpaceAndStatusStreamsTellThatTheDiskFilled) {
  const auto skipped = ZqRunOnSmallDisk(
      400 * kMiB,
      [](const std::filesystem::path& disk) {
        const SmallDiskPlatform platform(disk / "Recordings", 160 * kMiB);
        session_test::HeadlessDemoSession demo;
        // The streams tell of the disk; the recording's pictures play no part here: small ones.
        demo.demoConfig = session_test::HeadlessDemoSession::DemoWithASmallCamera();
        demo.addModules = [](ZqEngine& engine) {
          engine.RegisterModule(std::make_unique<StorageModule>());
          engine.RegisterModule(std::make_unique<TlsModule>());
          engine.RegisterModule(std::make_unique<Api::ExternalApiModule>());
          return std::vector<std::string>{StorageModule::kModuleId, Api::ExternalApiModule::kModuleId};
        };
        ZQ_REQUIRE_SET_UP(demo.Open());
        auto* storage = FindModule<StorageModule>(*demo.engine);
        const std::unique_ptr<Api::ExternalApi> api =
            FindModule<Api::ExternalApiModule>(*demo.engine)->CreateExternalApi(Api::AccessLevel::Extended);
        apitest::ApiMessageRecorder client(*api);
        const auto run = [&](const std::string& command, ZqKeyValueList parameters) {
          parameters.Add({"command", ZqValue(command)});
          const ZqKeyValueList reply = client.Run(parameters);
          EXPECT_TRUE(reply.Get("ok").GetBoolean()) << apitest::JsonText(reply);
          return reply.HasKey("data") ? reply.Get("data").GetKeyValueList() : ZqKeyValueList();
        };
        const auto streamData = [&](const std::string& id) {
          std::vector<ZqKeyValueList> data;
          for (const ZqKeyValueList& message : client.Messages()) {
            if (message.HasKey("streamId") && message.Get("streamId").GetString() == id) {
              data.push_back(message.Get("data").GetKeyValueList());
            }
          }
          return data;
        };
        EXPECT_EQ(run("GetDiskStatus", {}), ZqKeyValueList("status", "none"));
        for (const char* stream : {"DiskSpaceChanged", "OnDiskStatus"}) {
          run("InitStream", ZqKeyValueList{{"stream", stream}, {"streamId", stream}, {"parameters", ZqKeyValueList()}});
        }
        ZqTestTempFolder::WriteFile(disk / "filler", std::string(200 * kMiB, 'f'));
        storage->GetRecordingManager()->CalculateDiskSpace();
        ASSERT_TRUE(ZqWaitUntil(
            [&] { return !streamData("DiskSpaceChanged").empty() && !streamData("OnDiskStatus").empty(); }));
        const ZqKeyValueList space = streamData("DiskSpaceChanged").back();
        EXPECT_LT(space.Get("bytesFree").GetInt(), static_cast<long long>(200 * kMiB));
        EXPECT_EQ(space.Get("paths").GetKeyValueList().Size(), 1u);
        EXPECT_EQ(streamData("OnDiskStatus").back(), ZqKeyValueList("status", "full"));
        EXPECT_EQ(run("GetDiskSpaceInfo", {}).Get("bytesFree"), space.Get("bytesFree"));

        // Stopped, they send nothing more.
        const size_t before = client.Count();
        for (const char* stream : {"DiskSpaceChanged", "OnDiskStatus"})
          run("StopStream", ZqKeyValueList("streamId", stream));
        std::filesystem::remove(disk / "filler");
        storage->GetRecordingManager()->CalculateDiskSpace();
        EXPECT_EQ(run("GetDiskStatus", {}), ZqKeyValueList("status", "none"));
        EXPECT_EQ(client.Count(), before + 3);
      },
      ZqSmallDiskNetwork::Private);
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace storage_on_small_disk_test
