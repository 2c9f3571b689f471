// The recording manager's answers to its writers' write-status reports, on the demo simulated
// array published as a live source, with partitions in folders of the test.
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>

#include <gtest/gtest.h>

#include "recordingmanager/RecordingControlTestSupport.h"
#include "storage/location/LocationTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace storage_monitoring_test {

namespace {

// The demo's video stream stays; no test here looks at its pictures: small ones.
using DemoSource = rectest::DemoSourceWithSmallPictures;
using rectest::ListedLiveSources;
using Event = RecordingManager::RecordingEvent;

constexpr int64_t kMinimumFree = 4000;  // the force-stop floor is 3000

class MinimumLocations : public FakeStorageLocations {
 public:
  int64_t GetMinimumFreeSpaceRequiredForRecording() const override { return kMinimumFree; }
};

class StorageMonitoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_RECORDING_CHECKER();
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    for (const auto& folder : {mInternal, mOther}) std::filesystem::create_directories(folder);
    mLocations->SetPartitions({mInternal.string()});
    mLocations->SetValid({mInternal.string()});
    std::filesystem::create_directories(mFolder / "demo");
    mDemo = std::make_unique<DemoSource>(mFolder / "demo", "array");
    mLive = std::make_shared<ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{mDemo->source});
    mManager = std::make_shared<RecordingManager>(mLocations, nullptr, ZqEngine::GetMainModule(),
                                                  Recording::Options{true, false}, 8ULL << 30);
    mConnections.emplace_back(mManager->ConnectToRecordingEvents([this](Event event) {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(event);
    }));
    mConnections.emplace_back(mManager->ConnectToRecordingsClosed(
        [this](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
          std::lock_guard<std::mutex> lock(mMutex);
          mClosed.insert(mClosed.end(), paths.begin(), paths.end());
        }));
    mConnections.emplace_back(mManager->ConnectToStorageStatusChanged([this](const StorageStatus&) { ++mStatuses; }));
    mManager->Start(mLive);
    mManager->GetManualRecordingManager()->StartManualRecording("array");
    // Only the blocks published once it records are promised to the recording: a block published
    // while it starts may be missed (the first video frame was, now and then, beside its audio).
    ASSERT_TRUE(
        ZqWaitUntil([&] { return mManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()); }));
    mPublished = mDemo->PublishUntil(4.0);
  }
  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  std::vector<std::string> Closed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosed;
  }
  static WriteStatus Report(uint64_t freeSpace, uint64_t bytesInMemory) {
    WriteStatus status;
    status.freeSpace = freeSpace;
    status.bytesInMemory = bytesInMemory;
    status.requiredWriteSpeed = 200'000.0;
    status.averageWriteSpeed = 200'000.0;
    return status;
  }
  // Waits until the writer has put blocks into the open file: a forced stop drops what is still
  // queued (the newest 2 to 3 s).
  void WaitForWrittenBlocks() {
    ASSERT_TRUE(ZqWaitUntil([&] {
      const auto paths = mManager->GetActiveRecordings();
      std::error_code error;
      return paths.size() == 1 && std::filesystem::file_size(paths[0], error) > 16384 && !error;
    }));
  }
  void Publish(double until) {
    const auto more = mDemo->PublishUntil(until);
    mPublished.insert(mPublished.end(), more.begin(), more.end());
  }
  // Every block published, each once, across the files closed.
  void ExpectEveryBlockOnceIn(const std::vector<std::string>& files) {
    std::vector<BlockIdentifier> read;
    for (const std::string& file : files) {
      const auto blocks = rectest::ReadIdentifiers(file);
      read.insert(read.end(), blocks.begin(), blocks.end());
      const auto result = rectest::RunChecker(file, "");
      EXPECT_EQ(result.exitCode, 0) << result.output;
    }
    std::sort(read.begin(), read.end(), BlockIdentifierOrder());
    std::sort(mPublished.begin(), mPublished.end(), BlockIdentifierOrder());
    EXPECT_EQ(read, mPublished);
  }

  writertest::EngineWithEvents mEngine;
  ZqTestTempFolder mFolder;
  std::filesystem::path mInternal = mFolder / "internal";
  std::filesystem::path mOther = mFolder / "other";
  std::shared_ptr<MinimumLocations> mLocations = std::make_shared<MinimumLocations>();
  std::unique_ptr<DemoSource> mDemo;
  std::shared_ptr<ListedLiveSources> mLive;
  std::shared_ptr<RecordingManager> mManager;
  std::vector<BlockIdentifier> mPublished;
  mutable std::mutex mMutex;
  std::vector<Event> mEvents;
  std::vector<std::string> mClosed;
  std::atomic<int> mStatuses{0};
  std::vector<ZqScopedConnection> mConnections;
};

TEST_F(StorageMonitoringTest, LimitsForceStopsOrMovesTheRecordingStrongestFirst) {
  struct Case {
    const char* what;
    uint64_t freeSpace;
    uint64_t bytesInMemory;
    std::optional<Event> event;
  };
  const uint64_t limit = mManager->GetMemoryLimit();
  EXPECT_EQ(mManager->GetForceStopFloor(), 3000u);
  const std::vector<Case> cases = {
      {"at the limits", kMinimumFree, limit, std::nullopt},
      {"memory above its limit beats the disk", 10, limit + 1, Event::TooHighMemoryUse},
      {"free space below the floor", 2999, 0, Event::OutOfDiskSpace},
  };
  double published = 4.0;
  for (const Case& c : cases) {
    // Each file gets blocks written before it is stopped.
    Publish(published += 6.0);
    WaitForWrittenBlocks();
    mLocations->SetValid({mInternal.string()});
    const size_t before = Events().size();
    const int statuses = mStatuses.load();
    mManager->WriteStatusSignalChanged("array", Report(c.freeSpace, c.bytesInMemory));
    if (c.event) {
      ASSERT_TRUE(ZqWaitUntil([&] { return Events().size() == before + 1; })) << c.what;
      EXPECT_EQ(Events().back(), *c.event) << c.what;
    } else {
      // The ordinary report publishes the status twice and fires no event.
      ASSERT_TRUE(ZqWaitUntil([&] { return mStatuses.load() == statuses + 2; })) << c.what;
      EXPECT_EQ(Events().size(), before) << c.what;
    }
    // A forced stop with a fit partition restarts the recording in a new file.
    ASSERT_TRUE(ZqWaitUntil([&] { return mManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()); }))
        << c.what;
  }
  ASSERT_TRUE(ZqWaitUntil([&] { return Closed().size() == 2; }));
  // Without a fit partition the forced stop ends recording.
  Publish(published += 6.0);
  WaitForWrittenBlocks();
  mLocations->SetValid({});
  mManager->WriteStatusSignalChanged("array", Report(100, 0));
  ASSERT_TRUE(ZqWaitUntil([&] { return !mManager->IsSourceRecording("array"); }));
  ASSERT_TRUE(ZqWaitUntil([&] { return Closed().size() == 3; }));
  EXPECT_EQ(Events().back(), Event::OutOfDiskSpace);
  // Forced stops drop what was queued, so only a readable prefix of each file is promised.
  for (const std::string& file : Closed()) {
    EXPECT_FALSE(rectest::ReadIdentifiers(file).empty()) << file;
  }
}

TEST_F(StorageMonitoringTest, BelowTheMinimumTheRecordingMovesToAnotherPartitionWithoutLosingABlock) {
  mLocations->SetValid({mOther.string(), mInternal.string()});
  mManager->WriteStatusSignalChanged("array", Report(3500, 0));
  ASSERT_TRUE(ZqWaitUntil([&] { return !Events().empty(); }));
  EXPECT_EQ(Events(), std::vector<Event>{Event::SwappedToNewDisk});
  Publish(9.0);
  // Moving again to where it already writes changes nothing.
  mManager->WriteStatusSignalChanged("array", Report(3500, 0));
  mManager->GetManualRecordingManager()->StopManualRecording("array");
  // The file left on the first partition is finished there; the stop announces the last one.
  ASSERT_TRUE(ZqWaitUntil([&] { return Closed().size() == 1; }));
  EXPECT_EQ(Events(), std::vector<Event>{Event::SwappedToNewDisk});
  EXPECT_EQ(std::filesystem::path(Closed()[0]).parent_path(), mOther);
  std::vector<std::string> files;
  for (const auto& folder : {mInternal, mOther}) {
    for (const auto& file : rectest::FilesIn(folder)) files.push_back(file.string());
  }
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(std::filesystem::path(files[0]).extension(), ".vel");
  ExpectEveryBlockOnceIn(files);
}

TEST_F(StorageMonitoringTest, AReportAfterStopOrAfterTheManagerIsGoneDoesNothing) {
  mManager->Stop();
  const int statuses = mStatuses.load();
  // Above the memory limit: handled, it would force-stop through the executor Stop destroyed.
  mManager->WriteStatusSignalChanged("array", Report(0, mManager->GetMemoryLimit() + 1));
  std::weak_ptr<RecordingManager> weak = mManager;
  for (int i = 0; i < 20; ++i) mManager->WriteStatusSignalChanged("array", Report(0, 0));
  mConnections.clear();
  mManager.reset();
  EXPECT_TRUE(weak.expired());
  // A last report through a fresh manager runs after the earlier ones on the pool's queue.
  auto next = std::make_shared<RecordingManager>(mLocations, nullptr, ZqEngine::GetMainModule(),
                                                 Recording::Options{true, false}, 8ULL << 30);
  std::atomic<bool> handled{false};
  ZqScopedConnection connection = next->ConnectToStorageStatusChanged([&](const StorageStatus&) { handled = true; });
  next->WriteStatusSignalChanged("array", Report(1'000'000, 0));
  ASSERT_TRUE(ZqWaitUntil([&] { return handled.load(); }));
  EXPECT_EQ(mStatuses.load(), statuses);
  EXPECT_TRUE(Events().empty());
}

TEST_F(StorageMonitoringTest, TheStorageStatusCountsTheInternalPartitionsAndNamesTheDiskState) {
  struct Case {
    std::vector<std::string> partitions;
    std::vector<std::string> valid;
    StorageStatus::DiskStatus status;
  };
  const std::vector<Case> cases = {
      {{}, {}, StorageStatus::DiskStatus::Disconnected},
      {{mInternal.string()}, {}, StorageStatus::DiskStatus::Full},
      {{mInternal.string(), mInternal.string() + "/"}, {mInternal.string()}, StorageStatus::DiskStatus::None},
  };
  for (const Case& c : cases) {
    mLocations->SetPartitions(c.partitions);
    mLocations->SetValid(c.valid);
    mManager->CalculateDiskSpace();
    const StorageStatus status = mManager->GetStorageStatus();
    EXPECT_EQ(status.diskStatus, c.status);
    EXPECT_EQ(status.nominalDataRate, 7'000'000);
    if (c.partitions.empty()) {
      EXPECT_EQ(status.bytesFree, 0);
      EXPECT_EQ(status.bytesTotal, 0);
    } else {
      // One volume, counted once.
      const auto space = std::filesystem::space(mInternal);
      EXPECT_EQ(status.bytesTotal, static_cast<int64_t>(space.capacity));
    }
  }
}

}  // namespace

}  // namespace storage_monitoring_test
