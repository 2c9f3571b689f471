// The recording manager's slicing of long recordings and its scheduled recordings, on the demo
// simulated array published as a live source, recording into a folder of the test.
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>

#include <gtest/gtest.h>

#include "recordingmanager/RecordingControlTestSupport.h"
#include "recordingschedule/ScheduleTestSupport.h"
#include "storage/location/LocationTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using rectest::DemoSource;
using rectest::ListedLiveSources;

class ScheduledAndSlicedRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ZqSpiral64Resources::WriteStore(false)) GTEST_SKIP() << ZqSpiral64Resources::kToolMissing;
    std::filesystem::create_directories(mInternal);
    std::filesystem::create_directories(mFolder / "demo");
    mLocations->SetPartitions({mInternal.string()});
    mLocations->SetValid({mInternal.string()});
  }
  void StartManager(double demoSeconds) {
    mDemo = std::make_unique<DemoSource>(mFolder / "demo", "array", demoSeconds);
    mLive = std::make_shared<ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{mDemo->source});
    mManager = std::make_shared<RecordingManager>(mLocations, nullptr, ZqEngine::GetMainModule(),
                                                  Recording::Options{true, false}, 8ULL << 30);
    mConnections.emplace_back(mManager->ConnectToRecordingsClosed(
        [this](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
          std::lock_guard<std::mutex> lock(mMutex);
          mClosed.insert(mClosed.end(), paths.begin(), paths.end());
        }));
    mManager->Start(mLive);
  }
  std::vector<std::string> Closed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosed;
  }
  double SegmentSeconds() const {
    const auto states = mManager->GetRecordingSourceStates();
    return states.size() == 1 ? states[0].segmentLength.GetSeconds() : -1.0;
  }
  void Publish(double until) {
    const auto more = mDemo->PublishUntil(until);
    mPublished.insert(mPublished.end(), more.begin(), more.end());
  }

  writertest::EngineWithEvents mEngine;
  ZqScopedXdgFolders mXdg;
  ZqTestTempFolder mFolder;
  std::filesystem::path mInternal = mFolder / "internal";
  std::shared_ptr<FakeStorageLocations> mLocations = std::make_shared<FakeStorageLocations>();
  std::unique_ptr<DemoSource> mDemo;
  std::shared_ptr<ListedLiveSources> mLive;
  std::shared_ptr<RecordingManager> mManager;
  std::vector<BlockIdentifier> mPublished;
  mutable std::mutex mMutex;
  std::vector<std::string> mClosed;
  std::vector<ZqScopedConnection> mConnections;
};

TEST_F(ScheduledAndSlicedRecordingTest, ThirtySecondSlicesFollowEachOtherWithNoBlockLostOrRepeated) {
  std::mutex timersMutex;
  std::vector<std::shared_ptr<schedtest::TimerLog>> timers;
  RecordingSlicingManager::ScopedTimerFactoryOverride manualTimers([&] {
    auto log = std::make_shared<schedtest::TimerLog>();
    std::lock_guard<std::mutex> lock(timersMutex);
    timers.push_back(log);
    return std::make_unique<schedtest::ManualTimer>(log);
  });
  StartManager(100.0);
  const std::shared_ptr<RecordingSlicingManager> slicing = mManager->GetRecordingSlicingManager();
  ASSERT_TRUE(slicing);
  // Nothing records yet: the whole interval again.
  slicing->SetSlicingInterval("array", ZqTimeInterval::Seconds(30.0));
  ASSERT_EQ(timers.size(), 1u);
  const std::shared_ptr<schedtest::TimerLog> timer = timers[0];
  timer->Fire();
  EXPECT_EQ(timer->WaitSeconds().back(), 30.0);

  mManager->GetManualRecordingManager()->StartManualRecording("array");
  ASSERT_TRUE(ZqWaitUntil([&] { return mManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()); }));
  Publish(10.0);
  ASSERT_TRUE(ZqWaitUntil([&] { return SegmentSeconds() >= 9.0; }));
  const double segment = SegmentSeconds();
  timer->Fire();
  // Not due: the timer waits for the time left of the file.
  EXPECT_NEAR(timer->WaitSeconds().back(), 30.0 - segment, 1.0);
  EXPECT_TRUE(Closed().empty());
  for (const double until : {31.0, 62.0}) {
    Publish(until);
    ASSERT_TRUE(ZqWaitUntil([&] { return SegmentSeconds() > 29.0; })) << until;
    const size_t closed = Closed().size();
    timer->Fire();
    EXPECT_EQ(timer->WaitSeconds().back(), 30.0);
    ASSERT_TRUE(ZqWaitUntil([&] { return Closed().size() == closed + 1; })) << until;
  }
  Publish(75.0);
  mManager->GetManualRecordingManager()->StopManualRecording("array");
  ASSERT_TRUE(ZqWaitUntil([&] { return Closed().size() == 3; }));
  mManager->Stop();
  EXPECT_EQ(rectest::FilesIn(mInternal).size(), 3u);
  // A holder that kept the slicing manager past Stop reaches the stopped manager no more.
  slicing->SetSlicingInterval("array", ZqTimeInterval::Seconds(30.0));
  EXPECT_FALSE(timer->Pending());
  EXPECT_EQ(timers.size(), 1u);

  // Per stream, the files read one after the other give every published block once, in order.
  std::map<uint64_t, std::vector<BlockIdentifier>> read;
  std::map<uint64_t, std::vector<BlockIdentifier>> published;
  for (const std::string& file : Closed()) {
    for (const BlockIdentifier& block : rectest::ReadIdentifiers(file)) {
      read[block.streamIdentifier.streamIndex].push_back(block);
    }
    if (rectest::CheckerCanRun()) {
      const auto result = rectest::RunChecker(file, "");
      EXPECT_EQ(result.exitCode, 0) << file << "\n" << result.output;
    }
  }
  for (const BlockIdentifier& block : mPublished) published[block.streamIdentifier.streamIndex].push_back(block);
  EXPECT_EQ(read, published);
}

TEST_F(ScheduledAndSlicedRecordingTest, AScheduledWindowStartsAndStopsTheRecordingAtItsTimes) {
  StartManager(30.0);
  const std::shared_ptr<ScheduledRecordingManager> schedules = mManager->GetScheduledRecordingManager();
  ASSERT_TRUE(schedules);
  std::mutex statesMutex;
  std::vector<std::string> states;
  std::string last;
  ZqScopedConnection connection = mManager->ConnectToRecordingSourceStateChanged(
      [&](const RecordingSourceState& announced, const std::vector<RecordingSourceState>& all) {
        // The list's entries carry the trigger states.
        std::lock_guard<std::mutex> lock(statesMutex);
        last = announced.recordingState.GetRecordingStatus();
        for (const RecordingSourceState& state : all) {
          std::string text = state.recordingState.GetRecordingStatus();
          for (const TriggerStateSnapshot& trigger : state.triggerStates) {
            if (trigger.active) text += " " + std::string(trigger.identifier);
          }
          states.push_back(text);
        }
      });
  const long long now = ZqTimestamp::Now().GetNanoSeconds();
  const long long start = now + 500'000'000LL;
  const long long end = now + 2'500'000'000LL;
  schedules->AddSchedule("array", {"w", "window", ZqTimestamp(start), ZqTimestamp(end)});
  // The demo plays in real time meanwhile: the pre-buffer fills before the window opens.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(ZqWaitUntil([&] {
    const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    Publish(played);
    return ZqTimestamp::Now().GetNanoSeconds() > end && !mManager->IsSourceRecording("array") && !Closed().empty();
  }));
  ASSERT_EQ(Closed().size(), 1u);
  const std::vector<BlockIdentifier> blocks = rectest::ReadIdentifiers(Closed()[0]);
  ASSERT_FALSE(blocks.empty());
  if (rectest::CheckerCanRun()) {
    const auto result = rectest::RunChecker(Closed()[0], "");
    EXPECT_EQ(result.exitCode, 0) << result.output;
  }
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(statesMutex);
    return last == "Not recording";
  }));
  std::lock_guard<std::mutex> lock(statesMutex);
  EXPECT_NE(std::find(states.begin(), states.end(), "Recording window"), states.end())
      << ::testing::PrintToString(states);
}

}  // namespace
