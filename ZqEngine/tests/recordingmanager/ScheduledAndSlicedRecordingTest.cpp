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
#include <optional>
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

// Times the source went on and off, read from the wall clock as the states were announced, and
// the triggers the announced state named as active.
struct Edge {
  bool recording;
  long long at;
  std::vector<TriggerType> active;
};

class ScheduledAndSlicedRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    std::filesystem::create_directories(mInternal);
    std::filesystem::create_directories(mFolder / "demo");
    mLocations->SetPartitions({mInternal.string()});
    mLocations->SetValid({mInternal.string()});
  }
  void TearDown() override {
    if (mManager) mManager->Stop();
  }
  // The demo published as one live source per identifier, the first time; afterwards the same.
  void StartManager(double demoSeconds, const std::vector<std::string>& identifiers = {"array"}) {
    if (mDemos.empty()) {
      std::vector<std::shared_ptr<StreamGroupSource>> sources;
      for (const std::string& identifier : identifiers) {
        const std::filesystem::path folder = mFolder / "demo" / identifier;
        std::filesystem::create_directories(folder);
        mDemos.push_back(std::make_unique<DemoSource>(folder, identifier, demoSeconds));
        mDemos.back()->source->SetSourceType("Network");
        sources.push_back(mDemos.back()->source);
      }
      mLive = std::make_shared<ListedLiveSources>(sources);
      mBegan = std::chrono::steady_clock::now();
    }
    mManager = std::make_shared<RecordingManager>(mLocations, nullptr, ZqEngine::GetMainModule(),
                                                  Recording::Options{true, false}, 8ULL << 30);
    mConnections.emplace_back(mManager->ConnectToRecordingsClosed(
        [this](const StreamGroupSourceIdentifier& source, const std::vector<std::string>& paths) {
          std::lock_guard<std::mutex> lock(mMutex);
          mClosed.insert(mClosed.end(), paths.begin(), paths.end());
          std::vector<std::string>& ofSource = mClosedBySource[source];
          ofSource.insert(ofSource.end(), paths.begin(), paths.end());
        }));
    mConnections.emplace_back(mManager->ConnectToRecordingSourceStateChanged(
        [this](const RecordingSourceState& announced, const std::vector<RecordingSourceState>&) {
          const bool recording = announced.recordingState.GetRecordingStatus() == "Recording";
          std::lock_guard<std::mutex> lock(mMutex);
          // From the first switch on.
          if (mEdges.empty() ? recording : mEdges.back().recording != recording) {
            std::vector<TriggerType> active;
            for (const TriggerStateSnapshot& trigger : announced.triggerStates) {
              if (trigger.active) active.push_back(trigger.type);
            }
            mEdges.push_back({recording, ZqTimestamp::Now().GetNanoSeconds(), std::move(active)});
          }
        }));
    mManager->Start(mLive);
  }
  std::vector<std::string> Closed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosed;
  }
  std::vector<std::string> ClosedOf(const StreamGroupSourceIdentifier& source) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mClosedBySource.find(source);
    return found == mClosedBySource.end() ? std::vector<std::string>() : found->second;
  }
  std::shared_ptr<StreamGroupSource> Source(size_t index = 0) const { return mDemos.at(index)->source; }
  // Seconds of the demo published so far.
  double Played() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - mBegan).count(); }
  // The sample time of the newest block of the source published so far.
  long long NewestPublished(const StreamGroupSourceIdentifier& source) {
    long long newest = 0;
    for (const BlockIdentifier& block : mPublished[source]) {
      newest = std::max(newest, block.sampleTimestamp.GetNanoSeconds());
    }
    return newest;
  }
  std::vector<Edge> Edges() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEdges;
  }
  // Publishes the demo in real time while waiting for the condition.
  bool PublishUntil(const std::function<bool()>& condition, int seconds = 60) {
    return ZqWaitUntil(
        [&] {
          const double played = Played();
          for (const auto& demo : mDemos) {
            const auto more = demo->PublishUntil(played);
            std::vector<BlockIdentifier>& published = mPublished[demo->source->GetUniqueIdentifier()];
            published.insert(published.end(), more.begin(), more.end());
          }
          return condition();
        },
        std::chrono::seconds(seconds));
  }
  // Publishes the demo up to the clock, twice: the second pass makes up the time the first took,
  // so that the time spent away from publishing (setting up, asking) is made up.
  void CatchUp() {
    for (int pass = 0; pass < 2; ++pass) PublishUntil([] { return true; });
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
  std::vector<std::unique_ptr<DemoSource>> mDemos;
  std::shared_ptr<ListedLiveSources> mLive;
  std::shared_ptr<RecordingManager> mManager;
  std::chrono::steady_clock::time_point mBegan;
  std::map<StreamGroupSourceIdentifier, std::vector<BlockIdentifier>> mPublished;
  mutable std::mutex mMutex;
  std::vector<std::string> mClosed;
  std::map<StreamGroupSourceIdentifier, std::vector<std::string>> mClosedBySource;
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
  // The announced state of the source names the schedule's trigger while it records.
  EXPECT_EQ(edges[0].active, std::vector<TriggerType>{TriggerType::Scheduled});
  EXPECT_TRUE(edges[1].active.empty());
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
  mLive->Set({Source()});
  ASSERT_TRUE(PublishUntil([&] { return mManager->IsSourceRecording("array"); }));
  EXPECT_EQ(schedules->GetQueuedSchedules("array").get().size(), 1u);
  schedules->RemoveRecordingSchedule("array", "long");
  ASSERT_TRUE(PublishUntil([&] { return !mManager->IsSourceRecording("array"); }));
  // A listing posted after the removal sees it.
  EXPECT_TRUE(schedules->GetRecordingSchedulesForSource("array").get().empty());
}

// Slices of 3 s of sources recorded without a pre-buffer, with one of 2 s and with the default
// one: every file holds blocks and passes the 5.1 checker, the first spans at most the interval
// and the pre-buffer, and every block published while recording is in exactly one file, in order.
// The interval is stored and survives a restart of the recording manager; clearing it stops the
// cuts.
TEST_F(ScheduledAndSlicedRecordingTest, ThreeSecondSlicesHoldEveryBlockOnceWhateverThePreBuffer) {
  ZQ_REQUIRE_RECORDING_CHECKER();
  ZQ_REQUIRE_TOOL("jq");
  struct Case {
    const char* source;
    std::optional<double> preBufferSeconds;  // none: as the manager has it without a setting
  };
  const std::vector<Case> cases = {{"none", 0.0}, {"two-seconds", 2.0}, {"default", std::nullopt}};
  std::vector<std::string> identifiers;
  for (const Case& c : cases) identifiers.push_back(c.source);
  StartManager(60.0, identifiers);
  std::shared_ptr<RecordingSlicingManager> slicing = mManager->GetRecordingSlicingManager();
  ASSERT_TRUE(slicing);
  std::vector<std::optional<ZqTimeInterval>> heard;
  const ZqScopedConnection changes = slicing->ConnectToSlicingOptionsForSourceChanged(
      "none", [&](std::optional<ZqTimeInterval> options) { heard.push_back(options); });
  for (const Case& c : cases) {
    if (c.preBufferSeconds)
      mManager->SetRecordingPreBufferLength(c.source, ZqTimeInterval::Seconds(*c.preBufferSeconds));
  }
  // The pre-buffers fill.
  ASSERT_TRUE(PublishUntil([&] { return Played() > 2.5; }));
  for (const Case& c : cases) {
    slicing->SetSlicingOptionsForSource(c.source, ZqTimeInterval::Seconds(3.0));
    EXPECT_EQ(slicing->GetSlicingOptionsForSource(c.source), ZqTimeInterval::Seconds(3.0));
  }
  // The newest block of each source published when its recording was asked for.
  std::map<std::string, long long> started;
  for (const Case& c : cases) {
    // The demo caught up with the clock, as a live source is, when the recording is asked for.
    CatchUp();
    started[c.source] = NewestPublished(c.source);
    mManager->GetManualRecordingManager()->StartManualRecording(c.source);
  }
  ASSERT_TRUE(PublishUntil([&] {
    return std::all_of(cases.begin(), cases.end(), [&](const Case& c) { return ClosedOf(c.source).size() >= 3; });
  }));
  for (const Case& c : cases) mManager->GetManualRecordingManager()->StopManualRecording(c.source);
  // Stopped, and every file on the partition finished and reported.
  const auto finishedOnDisk = [&] {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(mInternal)) {
      if (entry.path().extension() != ".vel") return false;
      ++files;
    }
    return files == Closed().size();
  };
  ASSERT_TRUE(PublishUntil([&] {
    return std::none_of(cases.begin(), cases.end(),
                        [&](const Case& c) { return mManager->IsSourceRecording(c.source); }) &&
           finishedOnDisk();
  }));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const double preBuffer = c.preBufferSeconds.value_or(0.0);
    struct File {
      std::string path;
      std::vector<BlockIdentifier> blocks;
    };
    std::vector<File> files;
    for (const std::string& path : ClosedOf(c.source)) {
      files.push_back({path, rectest::ReadIdentifiers(path)});
      ASSERT_FALSE(files.back().blocks.empty()) << path;
      const zqtest::CommandResult checked = rectest::RunChecker(path, "");
      EXPECT_EQ(checked.exitCode, 0) << path << "\n" << checked.output;
    }
    ASSERT_GE(files.size(), 4u);
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return BlockIdentifierOrder()(a.blocks.front(), b.blocks.front()); });
    const auto seconds = [](const BlockIdentifier& from, const BlockIdentifier& to) {
      return static_cast<double>(to.sampleTimestamp.GetNanoSeconds() - from.sampleTimestamp.GetNanoSeconds()) / kNs;
    };
    // The first file begins the pre-buffer before the newest block published at the start (with
    // none, at the next block), and is cut within the interval after.
    const std::vector<BlockIdentifier>& first = files.front().blocks;
    EXPECT_LE(seconds(first.front(), first.back()), 3.0 + preBuffer + 0.25) << files.front().path;
    const double before = static_cast<double>(started[c.source] - first.front().sampleTimestamp.GetNanoSeconds()) / kNs;
    EXPECT_NEAR(before, preBuffer, 0.5) << files.front().path;
    for (size_t i = 1; i + 1 < files.size(); ++i) {
      EXPECT_NEAR(seconds(files[i].blocks.front(), files[i].blocks.back()), 3.0, 1.2) << files[i].path;
    }
    // Every block published from the first file's first to the last file's last is in exactly one
    // file, in order.
    std::vector<BlockIdentifier> read;
    for (const File& file : files) read.insert(read.end(), file.blocks.begin(), file.blocks.end());
    std::vector<BlockIdentifier> published = mPublished[c.source];
    std::sort(published.begin(), published.end(), BlockIdentifierOrder());
    const auto from = std::find(published.begin(), published.end(), read.front());
    ASSERT_NE(from, published.end());
    const auto to = std::find(from, published.end(), read.back());
    ASSERT_NE(to, published.end());
    EXPECT_TRUE(read == std::vector<BlockIdentifier>(from, to + 1))
        << read.size() << " blocks read of " << (to + 1 - from) << " published";
  }

  // Restarted: the stored interval comes back with the next update of the live sources.
  mManager->Stop();
  StartManager(60.0);
  slicing = mManager->GetRecordingSlicingManager();
  EXPECT_EQ(slicing->GetSlicingOptionsForSource("none"), ZqTimeInterval::Seconds(3.0));
  EXPECT_FALSE(slicing->HasTimer("none"));
  mLive->Set({Source(0), Source(1), Source(2)});
  EXPECT_TRUE(slicing->HasTimer("none"));
  // Cleared: no more cuts.
  slicing->SetSlicingOptionsForSource("none", std::nullopt);
  EXPECT_FALSE(slicing->HasTimer("none"));
  EXPECT_FALSE(slicing->GetSlicingOptionsForSource("none"));
  const size_t before = ClosedOf("none").size();
  mManager->GetManualRecordingManager()->StartManualRecording("none");
  const long long until = Now() + 5 * kNs;
  ASSERT_TRUE(PublishUntil([&] { return Now() > until; }));
  EXPECT_EQ(ClosedOf("none").size(), before) << "no cut without an interval";
  mManager->GetManualRecordingManager()->StopManualRecording("none");
  ASSERT_TRUE(PublishUntil([&] { return ClosedOf("none").size() == before + 1; }));
  EXPECT_EQ(heard, (std::vector<std::optional<ZqTimeInterval>>{ZqTimeInterval::Seconds(3.0)}))
      << "the first manager's subscriber heard its one set";

  // The stored document as jq reads it.
  const std::string file = ZqKeyValueAtomicStore().GetFolder() + "recordingSlicingConfig";
  EXPECT_EQ(
      zqtest::Run("jq -e -c '[.configs[] | [.sourceIdentifier, .intervalInSeconds]]' " + zqtest::Quoted(file)).output,
      "[[\"two-seconds\",3],[\"default\",3]]\n");
}

}  // namespace

}  // namespace scheduled_and_sliced_recording_test
