// Recording again at start-up, on the demo simulated array published as a live source.
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordOnBoot.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/recording/PersistedRecordingStates.h>

#include <gtest/gtest.h>

#include "recordingmanager/RecordingControlTestSupport.h"
#include "storage/location/LocationTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace record_on_boot_test {

namespace {

// The demo's video stream stays; no test here looks at its pictures: small ones.
using DemoSource = rectest::DemoSourceWithSmallPictures;
using rectest::ListedLiveSources;

// Keeps the switch in memory, so a test picks the answer through the constructor argument and
// nothing is left behind for the next test.
class Controller : public RecordOnBootController {
 public:
  explicit Controller(bool enabled) : mEnabled(enabled) {}
  bool SupportsRecordOnBoot() const override { return true; }
  bool GetRecordOnBootEnabled() const override { return mEnabled; }
  void SetRecordOnBootEnabled(bool enabled) override { mEnabled = enabled; }

 private:
  bool mEnabled;
};

// Two live sources, "a" and "b", with one internal partition that is both listed and valid. SetUp
// makes the manager but does not start it: each test chooses whether the sources are listed before
// or after the start.
class RecordOnBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    std::filesystem::create_directories(mInternal);
    std::filesystem::create_directories(mFolder / "a");
    std::filesystem::create_directories(mFolder / "b");
    mA = std::make_unique<DemoSource>(mFolder / "a", "a");
    mB = std::make_unique<DemoSource>(mFolder / "b", "b");
    mLocations->SetPartitions({mInternal.string()});
    mLocations->SetValid({mInternal.string()});
    mManager = std::make_shared<RecordingManager>(mLocations, nullptr, ZqEngine::GetMainModule(),
                                                  Recording::Options{true, false}, 8ULL << 30);
  }
  // A source missing from the states and one in another state both give false, so a false result
  // does not tell whether the manager knows the source.
  bool Recording(const StreamGroupSourceIdentifier& source) const {
    for (const auto& state : mManager->GetRecordingSourceStates()) {
      if (state.sourceIdentifier == source && state.recordingState == StorageRecordingStatus::Recording()) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order: the manager goes first, then the locations, the list
  // and the sources, and the engine last. mInternal is built from mFolder and has to stay below
  // it.
  writertest::EngineWithEvents mEngine;
  ZqTestTempFolder mFolder;
  std::filesystem::path mInternal = mFolder / "internal";
  std::unique_ptr<DemoSource> mA;
  std::unique_ptr<DemoSource> mB;
  std::shared_ptr<ListedLiveSources> mLive = std::make_shared<ListedLiveSources>();
  std::shared_ptr<FakeStorageLocations> mLocations = std::make_shared<FakeStorageLocations>();
  std::shared_ptr<RecordingManager> mManager;
};

TEST_F(RecordOnBootTest, ASourcePersistedAsRecordingRecordsAgainOnceItIsListed) {
  // Stored before the manager starts. Nothing is stored for "a", which is why it has to stay off
  // although it is listed together with "b".
  PersistedRecordingStates::Store("b", StorageRecordingStatus::Recording());
  mManager->Start(mLive);
  // With a null controller, the persisted state alone can cause a start here.
  std::future<void> done = StartRecordingIfRecordOnBootEnabled(mManager, nullptr);
  // The source comes a moment after the start, as a live array does: a later attempt starts it.
  mLive->Set({mA->source, mB->source});
  ASSERT_TRUE(ZqWaitUntil([&] { return Recording("b"); }, std::chrono::seconds(30)));
  // A deferred future would answer deferred here, so ready also shows that the task ran without
  // anyone waiting on it.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(Recording("a"));
  mB->PublishUntil(3.0);
  EXPECT_FALSE(mManager->StopRecording("b", Recording::DiscardFifo::No).empty());
}

TEST_F(RecordOnBootTest, NothingPersistedStartsNothingUnlessRecordOnBootIsOn) {
  // Both sources are listed before the start, so the empty states below do not come from an empty
  // list.
  mLive->Set({mA->source, mB->source});
  mManager->Start(mLive);
  std::future<void> nothing = StartRecordingIfRecordOnBootEnabled(mManager, nullptr);
  Controller off(false);
  std::future<void> disabled = StartRecordingIfRecordOnBootEnabled(mManager, &off);
  // Waiting zero seconds on a deferred future returns at once without running it. The status thus
  // tells that no task was launched, for a null controller as well as for one that is switched
  // off.
  EXPECT_EQ(nothing.wait_for(std::chrono::seconds(0)), std::future_status::deferred);
  EXPECT_EQ(disabled.wait_for(std::chrono::seconds(0)), std::future_status::deferred);
  EXPECT_TRUE(mManager->GetRecordingSourceStates().empty());

  Controller on(true);
  // wait() returns after the task has ended, so both states can be read straight away without
  // polling.
  StartRecordingIfRecordOnBootEnabled(mManager, &on).wait();
  EXPECT_TRUE(Recording("a"));
  EXPECT_TRUE(Recording("b"));
}

TEST_F(RecordOnBootTest, AManagerGoneBeforeTheTaskRunsEndsIt) {
  std::future<void> done = StartRecordingAfterPowerLoss(mManager);
  // Drops the fixture's reference while the task may still be ahead of its first attempt. The
  // future still has to become ready, or a shutdown would hang on it.
  mManager.reset();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace

}  // namespace record_on_boot_test
