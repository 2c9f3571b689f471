// The recording manager's scheduled recordings and its slicing of long recordings, on the demo
// simulated array published in real time as a live source, recording into a folder of the test.
// The wall clock runs in real time from a Monday 10:00 UTC; the timers wait on the steady clock.
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/recordingschedule/ScheduledRecordingManager.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <gtest/gtest.h>

#include "recordingmanager/RecordingControlTestSupport.h"
#include "storage/location/LocationTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scheduled_and_sliced_recording_test {

namespace {

// The demo's video stream stays; no test here looks at its pictures: small ones.
using DemoSource = rectest::DemoSourceWithSmallPictures;
using rectest::ListedLiveSources;
using ScheduledRecording::Weekday;

constexpr long long kNs = 1'000'000'000LL;
// 2024-03-18T10:00:00Z, a Monday.
constexpr long long kMondayTen = (1710720000LL + 10 * 3600) * kNs;

// Times the source went on and off, read from the wall clock as the states were announced.
struct Edge {
  bool recording;
  long long at;
};

class ScheduledAndSlicedRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ZqSpiral64Resources::WriteStore(false)) GTEST_SKIP() << ZqSpiral64Resources::kToolMissing;
    std::filesystem::create_directories(mInternal);
    std::filesystem::create_directories(mFolder / "demo");
    mLocations->SetPartitions({mInternal.string()});
    mLocations->SetValid({mInternal.string()});
  }
  void TearDown() override {
    if (mManager) mManager->Stop();
  }
  void StartManager(double demoSeconds) {
    if (!mDemo) {
      mDemo = std::make_unique<DemoSource>(mFolder / "demo", "array", demoSeconds);
      mDemo->source->SetSourceType("Network");
      mLive = std::make_shared<ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{mDemo->source});
      mBegan = std::chrono::steady_clock::now();
    }
    mManager = std::make_shared<RecordingManager>(mLocations, nullptr, ZqEngine::GetMainModule(),
                                                  Recording::Options{true, false}, 8ULL << 30);
    mConnections.emplace_back(mManager->ConnectToRecordingsClosed(
        [this](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
          std::lock_guard<std::mutex> lock(mMutex);
          mClosed.insert(mClosed.end(), paths.begin(), paths.end());
        }));
    mConnections.emplace_back(mManager->ConnectToRecordingSourceStateChanged(
        [this](const RecordingSourceState& announced, const std::vector<RecordingSourceState>&) {
          const bool recording = announced.recordingState.GetRecordingStatus() == "Recording";
          std::lock_guard<std::mutex> lock(mMutex);
          // From the first switch on.
          if (mEdges.empty() ? recording : mEdges.back().recording != recording) {
            mEdges.push_back({recording, ZqTimestamp::Now().GetNanoSeconds()});
          }
        }));
    mManager->Start(mLive);
  }
  std::vector<std::string> Closed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosed;
  }
  std::vector<Edge> Edges() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEdges;
  }
  // Publishes the demo in real time while waiting for the condition.
  bool PublishUntil(const std::function<bool()>& condition, int seconds = 60) {
    return ZqWaitUntil(
        [&] {
          const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - mBegan).count();
          const auto more = mDemo->PublishUntil(played);
          mPublished.insert(mPublished.end(), more.begin(), more.end());
          return condition();
        },
        std::chrono::seconds(seconds));
  }
  long long Now() const { return ZqTimestamp::Now().GetNanoSeconds(); }
  RecordingScheduleForSource Schedule(const char* identifier, long long start, long long end,
                                      RecordingScheduleWeekdays weekdays = {}, bool enabled = true) const {
    return {"array", identifier, {enabled, identifier, ZqTimestamp(start), ZqTimestamp(end), std::move(weekdays)}};
  }

  writertest::EngineWithEvents mEngine;
  ZqScopedXdgFolders mXdg;
  // A real-time wall clock that began on Monday 10:00 UTC.
  const std::chrono::system_clock::time_point mClockBase = std::chrono::system_clock::now();
  ZqScopedWallClock mClock{[base = mClockBase] {
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() - base).count();
    const long long now = kMondayTen / 1000 + elapsed;
    return ZqWallClock::Reading{now / 1000000, now % 1000000};
  }};
  ZqTestTempFolder mFolder;
  std::filesystem::path mInternal = mFolder / "internal";
  std::shared_ptr<FakeStorageLocations> mLocations = std::make_shared<FakeStorageLocations>();
  std::unique_ptr<DemoSource> mDemo;
  std::shared_ptr<ListedLiveSources> mLive;
  std::shared_ptr<RecordingManager> mManager;
  std::chrono::steady_clock::time_point mBegan;
  std::vector<BlockIdentifier> mPublished;
  mutable std::mutex mMutex;
  std::vector<std::string> mClosed;
  std::vector<Edge> mEdges;
  std::vector<ZqScopedConnection> mConnections;
};

// A one-off schedule records from its start to its end, is then stored disabled and announced.
TEST_F(ScheduledAndSlicedRecordingTest, AOneOffScheduleRecordsItsWindowAndIsStoredDisabledAfterwards) {
  StartManager(30.0);
  const std::shared_ptr<ScheduledRecordingManager> schedules = mManager->GetScheduledRecordingManager();
  ASSERT_TRUE(schedules);
  std::mutex heardMutex;
  std::vector<RecordingScheduleMap> heard;
  const ZqScopedConnection changes =
      schedules
          ->ConnectToSchedulesForSourceChanged("array",
                                               [&](RecordingScheduleMap map) {
                                                 std::lock_guard<std::mutex> lock(heardMutex);
                                                 heard.push_back(std::move(map));
                                               })
          .get();
  const long long start = Now() + 2 * kNs;
  const long long end = start + 3 * kNs;
  schedules->AddRecordingSchedule(Schedule("once", start, end));
  // A disabled schedule before it records nothing.
  schedules->AddRecordingSchedule(Schedule("off", Now() + kNs / 2, start - kNs / 2, {}, false));
  ASSERT_TRUE(PublishUntil([&] { return Now() > end && !mManager->IsSourceRecording("array") && !Closed().empty(); }));
  const std::vector<Edge> edges = Edges();
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_TRUE(edges[0].recording);
  EXPECT_LT(std::abs(edges[0].at - start), kNs) << (edges[0].at - start);
  EXPECT_FALSE(edges[1].recording);
  EXPECT_LT(std::abs(edges[1].at - end), kNs) << (edges[1].at - end);
  ASSERT_EQ(Closed().size(), 1u);
  EXPECT_FALSE(rectest::ReadIdentifiers(Closed()[0]).empty());

  // Ran out: stored disabled, and the subscribers heard so.
  ASSERT_TRUE(ZqWaitUntil([&] { return !schedules->IsScheduleEnabled("array", "once"); }));
  const RecordingScheduleMap stored = schedules->GetRecordingSchedulesForSource("array").get();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_FALSE(stored.at("once").enabled);
  EXPECT_EQ(stored.at("once").startTime.GetNanoSeconds(), start);
  std::lock_guard<std::mutex> lock(heardMutex);
  ASSERT_EQ(heard.size(), 3u) << "two additions and the expiry";
  EXPECT_FALSE(heard.back().at("once").enabled);
  EXPECT_TRUE(schedules->GetQueuedSchedules("array").get().empty());
}

// Two overlapping schedules give one recording; a recurring one stays enabled and is queued
// for its next weekday.
TEST_F(ScheduledAndSlicedRecordingTest, OverlappingSchedulesGiveOneRecordingAndARecurringOneComesBack) {
  StartManager(30.0);
  const std::shared_ptr<ScheduledRecordingManager> schedules = mManager->GetScheduledRecordingManager();
  const long long start = Now() + 2 * kNs;
  schedules->AddRecordingSchedule(Schedule("a", start, start + 3 * kNs));
  // Stored a week back; it repeats on Mondays, which today is.
  schedules->AddRecordingSchedule(
      Schedule("weekly", start + 2 * kNs - 7 * 86400 * kNs, start + 5 * kNs - 7 * 86400 * kNs, {Weekday::Monday}));
  const long long end = start + 5 * kNs;
  ASSERT_TRUE(PublishUntil([&] { return Now() > end && !mManager->IsSourceRecording("array") && !Closed().empty(); }));
  const std::vector<Edge> edges = Edges();
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_LT(std::abs(edges[0].at - start), kNs);
  EXPECT_LT(std::abs(edges[1].at - end), kNs);
  EXPECT_EQ(Closed().size(), 1u);
  EXPECT_TRUE(schedules->IsScheduleEnabled("array", "weekly"));
  const std::vector<QueuedRecordingSchedule> queued = schedules->GetQueuedSchedules("array").get();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].scheduleIdentifier, RecordingScheduleIdentifier("weekly"));
  EXPECT_EQ(queued[0].startTime.GetNanoSeconds(), start + 2 * kNs + 7 * 86400 * kNs);
}

// A source that leaves the live query loses its queue and its recording; when it comes back its
// enabled schedules are queued again.
TEST_F(ScheduledAndSlicedRecordingTest, ASourceThatLeavesLosesItsQueueAndGetsItBackWhenItReturns) {
  StartManager(60.0);
  const std::shared_ptr<ScheduledRecordingManager> schedules = mManager->GetScheduledRecordingManager();
  schedules->AddRecordingSchedule(Schedule("long", Now() + kNs, Now() + 120 * kNs));
  ASSERT_TRUE(PublishUntil([&] { return mManager->IsSourceRecording("array"); }));
  mLive->Set({});
  ASSERT_TRUE(PublishUntil([&] { return !mManager->IsSourceRecording("array"); }));
  EXPECT_TRUE(schedules->GetQueuedSchedules("array").get().empty());
  mLive->Set({mDemo->source});
  ASSERT_TRUE(PublishUntil([&] { return mManager->IsSourceRecording("array"); }));
  EXPECT_EQ(schedules->GetQueuedSchedules("array").get().size(), 1u);
  schedules->RemoveRecordingSchedule("array", "long");
  ASSERT_TRUE(PublishUntil([&] { return !mManager->IsSourceRecording("array"); }));
  // A listing posted after the removal sees it.
  EXPECT_TRUE(schedules->GetRecordingSchedulesForSource("array").get().empty());
}

// Slices of 3 s follow each other with no block lost or repeated; the interval is stored and
// survives a restart of the recording manager; clearing it stops the cuts.
TEST_F(ScheduledAndSlicedRecordingTest, ThreeSecondSlicesFollowEachOtherAndTheIntervalSurvivesARestart) {
  StartManager(60.0);
  std::shared_ptr<RecordingSlicingManager> slicing = mManager->GetRecordingSlicingManager();
  ASSERT_TRUE(slicing);
  std::vector<std::optional<ZqTimeInterval>> heard;
  const ZqScopedConnection changes = slicing->ConnectToSlicingOptionsForSourceChanged(
      "array", [&](std::optional<ZqTimeInterval> options) { heard.push_back(options); });
  slicing->SetSlicingOptionsForSource("array", ZqTimeInterval::Seconds(3.0));
  EXPECT_EQ(slicing->GetSlicingOptionsForSource("array"), ZqTimeInterval::Seconds(3.0));
  mManager->GetManualRecordingManager()->StartManualRecording("array");
  ASSERT_TRUE(PublishUntil([&] { return Closed().size() >= 3; }));
  mManager->GetManualRecordingManager()->StopManualRecording("array");
  ASSERT_TRUE(PublishUntil([&] { return !mManager->IsSourceRecording("array"); }));
  const std::vector<std::string> closed = Closed();
  ASSERT_GE(closed.size(), 4u);
  std::map<uint64_t, std::vector<BlockIdentifier>> read;
  for (size_t i = 0; i < closed.size(); ++i) {
    // The first cut can come before the writer finished its first slice: the blocks it holds go
    // on in the next file, and the old one is left as a bare header without slices.
    if (i == 0 && std::filesystem::file_size(closed[i]) < 1000) continue;
    const std::vector<BlockIdentifier> blocks = rectest::ReadIdentifiers(closed[i]);
    ASSERT_FALSE(blocks.empty()) << closed[i];
    if (i + 1 < closed.size()) {
      const double seconds = static_cast<double>(blocks.back().sampleTimestamp.GetNanoSeconds() -
                                                 blocks.front().sampleTimestamp.GetNanoSeconds()) /
                             kNs;
      if (i == 0) {
        // The same early cut can leave the first file only the blocks the writer had by then.
        EXPECT_LE(seconds, 4.2) << closed[i];
      } else {
        EXPECT_NEAR(seconds, 3.0, 1.2) << closed[i];
      }
    }
    for (const BlockIdentifier& block : blocks) read[block.streamIdentifier.streamIndex].push_back(block);
  }
  // Every block published while recording is in exactly one file, in order; the pre-buffer
  // makes the first file start before the recording did.
  std::map<uint64_t, std::vector<BlockIdentifier>> published;
  for (const BlockIdentifier& block : mPublished) published[block.streamIdentifier.streamIndex].push_back(block);
  for (const auto& [stream, blocks] : read) {
    const std::vector<BlockIdentifier>& all = published[stream];
    const auto first = std::find(all.begin(), all.end(), blocks.front());
    ASSERT_NE(first, all.end()) << stream;
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), first,
                           first + std::min<std::ptrdiff_t>(blocks.size(), all.end() - first)))
        << stream;
    EXPECT_LE(blocks.size(), static_cast<size_t>(all.end() - first));
  }

  // Restarted: the stored interval comes back with the next update of the live sources.
  mManager->Stop();
  StartManager(60.0);
  slicing = mManager->GetRecordingSlicingManager();
  EXPECT_EQ(slicing->GetSlicingOptionsForSource("array"), ZqTimeInterval::Seconds(3.0));
  EXPECT_FALSE(slicing->HasTimer("array"));
  mLive->Set({mDemo->source});
  EXPECT_TRUE(slicing->HasTimer("array"));
  // Cleared: no more cuts.
  slicing->SetSlicingOptionsForSource("array", std::nullopt);
  EXPECT_FALSE(slicing->HasTimer("array"));
  EXPECT_FALSE(slicing->GetSlicingOptionsForSource("array"));
  const size_t before = Closed().size();
  mManager->GetManualRecordingManager()->StartManualRecording("array");
  const long long until = Now() + 5 * kNs;
  ASSERT_TRUE(PublishUntil([&] { return Now() > until; }));
  EXPECT_EQ(Closed().size(), before) << "no cut without an interval";
  mManager->GetManualRecordingManager()->StopManualRecording("array");
  ASSERT_TRUE(PublishUntil([&] { return Closed().size() == before + 1; }));
  EXPECT_EQ(heard, (std::vector<std::optional<ZqTimeInterval>>{ZqTimeInterval::Seconds(3.0)}))
      << "the first manager's subscriber heard its one set";

  // The stored document as jq reads it.
  ZQ_REQUIRE_TOOL("jq");
  const std::string file = ZqKeyValueAtomicStore().GetFolder() + "recordingSlicingConfig";
  EXPECT_EQ(zqtest::Run("jq -e -c .configs " + zqtest::Quoted(file)).output, "[]\n");
}

}  // namespace

}  // namespace scheduled_and_sliced_recording_test
