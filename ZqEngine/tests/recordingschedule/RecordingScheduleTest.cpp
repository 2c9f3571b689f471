// The schedule queue of a source and the scheduled recording manager on its own event loop.
#include <core/recordingschedule/RecordingScheduleQueue.h>
#include <core/recordingschedule/ScheduledRecordingManager.h>
#include <zqf/thread/ZqThisThread.h>

#include <gtest/gtest.h>

#include "recordingschedule/ScheduleTestSupport.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqWaitUntil.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using schedtest::Report;

using schedtest::At;
using schedtest::kNow;

constexpr long long kDay = 86'400'000'000'000LL;

class RecordingScheduleQueueTest : public ::testing::Test {
 protected:
  void FireUntilReports(size_t count) {
    while (mTriggers.Reports().size() < count && mTimer->Pending()) mTimer->Fire(&mClock);
  }

  ZqScopedWallClock mClock{kNow};
  schedtest::ReportingTriggers mTriggers;
  std::shared_ptr<schedtest::TimerLog> mTimer = std::make_shared<schedtest::TimerLog>();
  std::vector<std::vector<std::string>> mDone;
  RecordingScheduleQueue mQueue{"array", *mTriggers.manager, std::make_unique<schedtest::ManualTimer>(mTimer),
                                [this](const std::vector<std::string>& done) { mDone.push_back(done); }};
};

TEST_F(RecordingScheduleQueueTest, OverlappingSchedulesRecordAsOneWindowAndAreReportedDoneWhenItEnds) {
  mQueue.AddSchedule({"c", "late", At(100), At(120)});
  mQueue.AddSchedule({"b", "second", At(30), At(80)});
  mQueue.AddSchedule({"a", "first", At(10), At(40)});
  FireUntilReports(1);
  EXPECT_EQ(ZqTimestamp::Now().GetNanoSeconds(), At(10).GetNanoSeconds());
  EXPECT_EQ(mTriggers.Reports(), (std::vector<Report>{{"array", ShouldRecord::Yes, "first"}}));
  FireUntilReports(2);
  // One window up to the latest end of the schedules that overlap the first.
  EXPECT_EQ(ZqTimestamp::Now().GetNanoSeconds(), At(80).GetNanoSeconds());
  EXPECT_EQ(mTriggers.Reports().back().shouldRecord, ShouldRecord::No);
  EXPECT_EQ(mDone, (std::vector<std::vector<std::string>>{{"a", "b"}}));
  ASSERT_EQ(mQueue.GetSchedules().size(), 1u);
  FireUntilReports(3);
  EXPECT_EQ(ZqTimestamp::Now().GetNanoSeconds(), At(100).GetNanoSeconds());
  EXPECT_EQ(mTriggers.Reports().back(), (Report{"array", ShouldRecord::Yes, "late"}));
  FireUntilReports(4);
  EXPECT_TRUE(mQueue.IsEmpty());
  EXPECT_FALSE(mTimer->Pending());
}

TEST_F(RecordingScheduleQueueTest, ADailyScheduleComesBackTheNextDay) {
  mQueue.AddSchedule({"d", "daily", At(5), At(10), true});
  FireUntilReports(2);
  EXPECT_TRUE(mDone.empty());
  ASSERT_EQ(mQueue.GetSchedules().size(), 1u);
  EXPECT_EQ(mQueue.GetSchedules()[0].start.GetNanoSeconds(), At(5).GetNanoSeconds() + kDay);
  EXPECT_EQ(mQueue.GetSchedules()[0].end.GetNanoSeconds(), At(10).GetNanoSeconds() + kDay);
  EXPECT_EQ(mTimer->WaitSeconds().back(), 60);
}

TEST_F(RecordingScheduleQueueTest, RemovingTheLastScheduleWhileRecordingSwitchesOffAndDisarms) {
  mQueue.AddSchedule({"a", "now", At(-5), At(50)});
  EXPECT_EQ(mTriggers.Reports().back().shouldRecord, ShouldRecord::Yes);
  EXPECT_FALSE(mQueue.RemoveSchedule("unknown"));
  EXPECT_TRUE(mQueue.RemoveSchedule("a"));
  EXPECT_EQ(mTriggers.Reports().back().shouldRecord, ShouldRecord::No);
  EXPECT_FALSE(mTimer->Pending());
  EXPECT_TRUE(mDone.empty());
}

TEST(ScheduledRecordingManagerTest, AWindowSwitchesTheSourceOnAndOffOnTheManagersOwnThread) {
  std::mutex mutex;
  std::vector<std::pair<ShouldRecord, std::string>> reports;
  auto triggers = std::make_shared<RecordingTriggerManager>([&](const StreamGroupSourceIdentifier&, ShouldRecord yes) {
    std::lock_guard<std::mutex> lock(mutex);
    reports.emplace_back(yes, ZqThisThread::GetName());
  });
  auto reportsCopy = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  };
  std::vector<std::string> done;
  {
    ScheduledRecordingManager manager(triggers, nullptr);
    ZqScopedConnection connection = manager.ConnectToSchedulesDone(
        [&](const StreamGroupSourceIdentifier& source, const std::vector<std::string>& identifiers) {
          std::lock_guard<std::mutex> lock(mutex);
          for (const std::string& identifier : identifiers) done.push_back(source + "/" + identifier);
        });
    const long long now = ZqTimestamp::Now().GetNanoSeconds();
    manager.AddSchedule("array", {"s1", "soon", ZqTimestamp(now + 200'000'000LL), ZqTimestamp(now + 700'000'000LL)});
    manager.AddSchedule("array", {"s2", "later", ZqTimestamp(now + kDay), ZqTimestamp(now + kDay + 1)});
    EXPECT_EQ(manager.GetSchedules("array").size(), 2u);
    EXPECT_TRUE(manager.GetSchedules("other").empty());
    ASSERT_TRUE(ZqWaitUntil([&] { return reportsCopy().size() == 2; }));
    EXPECT_GE(ZqTimestamp::Now().GetNanoSeconds(), now + 700'000'000LL);
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(done, std::vector<std::string>{"array/s1"});
    }
    EXPECT_EQ(manager.GetSchedules("array").size(), 1u);
    // A window under way when the manager goes is switched off.
    manager.AddSchedule("array", {"s3", "now", ZqTimestamp(now), ZqTimestamp(now + kDay)});
    ASSERT_EQ(reportsCopy().size(), 3u);
  }
  const auto all = reportsCopy();
  ASSERT_EQ(all.size(), 4u);
  const std::vector<ShouldRecord> expected = {ShouldRecord::Yes, ShouldRecord::No, ShouldRecord::Yes, ShouldRecord::No};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].first, expected[i]) << i;
    EXPECT_EQ(all[i].second, "ScheduledRecordings") << i;
  }
}

}  // namespace
