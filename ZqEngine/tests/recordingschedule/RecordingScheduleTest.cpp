// The schedule queue of a source driven by a timer fired by hand under a standing wall clock, and
// the queue manager.
#include <core/recordingschedule/RecordingScheduleQueue.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "recordingschedule/ScheduleTestSupport.h"
#include "support/ZqScopedWallClock.h"

#include <memory>
#include <string>
#include <vector>

namespace recording_schedule_test {

namespace {

using schedtest::Report;
using ScheduledRecording::Weekday;

// 2024-03-18T00:00:00Z, a Monday.
constexpr int64_t kMondaySeconds = 1710720000;
// `day` counts from that Monday and may be negative, and the LL factors keep the sum in 64 bits
// before it becomes nanoseconds. OnDay(4, 14) is Friday 14:00 of that week, OnDay(-14, 14) is
// 14:00 on the Monday two weeks earlier.
ZqTimestamp OnDay(int day, int hour, int minute = 0) {
  return ZqTimestamp((kMondaySeconds + day * 86400LL + hour * 3600LL + minute * 60LL) * 1'000'000'000LL);
}

// The order of the members matters: the queue comes last because its initialiser uses the triggers
// and the timer log and its callback writes to mExpired. It is therefore also destroyed first,
// while those still exist.
class RecordingScheduleQueueTest : public ::testing::Test {
 protected:
  // Fires the timer (moving the clock on by each wait) until the trigger reported `count` times.
  void FireUntilReports(size_t count) {
    while (mTriggers.Reports().size() < count && mTimer->Pending()) mTimer->Fire(&mClock);
  }
  // Keeps the order of GetSchedules, so comparing the result checks the queue order as well as the
  // content.
  std::vector<std::string> Identifiers() const {
    std::vector<std::string> identifiers;
    for (const QueuedRecordingSchedule& schedule : mQueue.GetSchedules()) {
      identifiers.push_back(schedule.scheduleIdentifier.value);
    }
    return identifiers;
  }

  ZqScopedWallClock mClock{kMondaySeconds + 9 * 3600};  // Monday 09:00
  schedtest::ReportingTriggers mTriggers;
  // Shared with the ManualTimer, whose ownership moves into the queue. Through this log the tests
  // can still fire the timer and look at its waits.
  std::shared_ptr<schedtest::TimerLog> mTimer = std::make_shared<schedtest::TimerLog>();
  // One inner vector per call of the expiry callback, so a test can tell one call with two
  // schedules from two calls with one each.
  std::vector<std::vector<RecordingScheduleIdentifier>> mExpired;
  RecordingScheduleQueue mQueue{
      mTriggers.manager, std::make_unique<schedtest::ManualTimer>(mTimer), "array",
      [this](std::vector<RecordingScheduleIdentifier> expired) { mExpired.push_back(expired); }};
};

TEST_F(RecordingScheduleQueueTest, AnIdentifierAddedTwiceKeepsItsFirstCopy) {
  mQueue.AddSchedule({"a", OnDay(0, 10), OnDay(0, 11), {}});
  // Taken after the first add has armed the timer. An equal count later shows that the second add
  // with the same identifier did not arm it again.
  const size_t waits = mTimer->WaitSeconds().size();
  mQueue.AddSchedule({"a", OnDay(0, 12), OnDay(0, 13), {}});
  ASSERT_EQ(mQueue.GetSchedules().size(), 1u);
  EXPECT_EQ(mQueue.GetSchedules()[0].startTime, OnDay(0, 10));
  EXPECT_EQ(mTimer->WaitSeconds().size(), waits) << "not armed again";
}

TEST_F(RecordingScheduleQueueTest, OfEqualStartsTheLaterAddedComesFirstAndNamesTheTrigger) {
  mQueue.AddSchedule({"first", OnDay(0, 10), OnDay(0, 11), {}});
  // (A window equal to the armed one would leave the trigger as it is, name included.)
  mQueue.AddSchedule({"later", OnDay(0, 10), OnDay(0, 11, 30), {}});
  // A new schedule goes ahead of those with the same start, so the order among equals is the
  // reverse of adding.
  EXPECT_EQ(Identifiers(), (std::vector<std::string>{"later", "first"}));
  FireUntilReports(1);
  EXPECT_EQ(mTriggers.Reports(), (std::vector<Report>{{"array", ShouldRecord::Yes, "later"}}));
}

TEST_F(RecordingScheduleQueueTest, OverlappingSchedulesAreArmedAsOneRunNamedByTheEarliest) {
  // B is added first although it starts later, so a queue that merely kept the order of adding
  // would name the run after B.
  mQueue.AddSchedule({"B", OnDay(0, 10, 30), OnDay(0, 12), {}});
  mQueue.AddSchedule({"A", OnDay(0, 10), OnDay(0, 11), {}});
  FireUntilReports(1);
  EXPECT_EQ(ZqTimestamp::Now(), OnDay(0, 10));
  EXPECT_EQ(mTriggers.Reports().back(), (Report{"array", ShouldRecord::Yes, "A"}));
  FireUntilReports(2);
  // A ends at 11:00, but B has been running since 10:30, so nothing is reported then. The second
  // report comes at 12:00, the end of the joined run 10:00 to 12:00.
  EXPECT_EQ(ZqTimestamp::Now(), OnDay(0, 12));
  EXPECT_EQ(mTriggers.Reports().back().shouldRecord, ShouldRecord::No);
  // Both one-off schedules ended: reported once, in queue order; the trigger rests.
  EXPECT_EQ(mExpired, (std::vector<std::vector<RecordingScheduleIdentifier>>{{"A", "B"}}));
  EXPECT_TRUE(mQueue.GetSchedules().empty());
  EXPECT_FALSE(mTimer->Pending());
}

TEST_F(RecordingScheduleQueueTest, BackToBackSchedulesAreSeparateRuns) {
  mQueue.AddSchedule({"A", OnDay(0, 10), OnDay(0, 11), {}});
  mQueue.AddSchedule({"B", OnDay(0, 11), OnDay(0, 12), {}});
  // The loop stops at two or more reports. The fire at 10:00 gives Yes; the one at 11:00 gives the
  // No for A and the Yes for B together, which makes three.
  FireUntilReports(2);
  EXPECT_EQ(ZqTimestamp::Now(), OnDay(0, 11));
  EXPECT_EQ(mExpired, (std::vector<std::vector<RecordingScheduleIdentifier>>{{"A"}}));
  // B begins as A ends: on again at once, the trigger named B after its report.
  ASSERT_EQ(mTriggers.Reports().size(), 3u);
  EXPECT_EQ(mTriggers.Reports().back().shouldRecord, ShouldRecord::Yes);
  EXPECT_EQ(std::string(mTriggers.manager->GetTriggerStates("array").at(0).identifier), "B");
}

TEST_F(RecordingScheduleQueueTest, ARecurringScheduleThatEndsOnAFridayIsNextArmedOnMonday) {
  mClock.Set(kMondaySeconds + 4 * 86400 + 13 * 3600);  // Friday 13:00
  // Stored weeks back, on a Monday.
  mQueue.AddSchedule({"r", OnDay(-14, 14), OnDay(-14, 15), {Weekday::Monday, Weekday::Friday}});
  ASSERT_EQ(mQueue.GetSchedules().size(), 1u);
  // The clock stands at Friday 13:00 and the window begins at 14:00, so the occurrence of the same
  // day is taken. The stored date serves just for its time of day.
  EXPECT_EQ(mQueue.GetSchedules()[0].startTime, OnDay(4, 14)) << "today's occurrence is ahead";
  FireUntilReports(2);
  EXPECT_EQ(ZqTimestamp::Now(), OnDay(4, 15));
  // A recurring schedule is not reported as expired when its window ends. It stays in the queue
  // and moves to its next weekday, here from day 4 (Friday) to day 7 (Monday).
  EXPECT_TRUE(mExpired.empty());
  ASSERT_EQ(mQueue.GetSchedules().size(), 1u);
  EXPECT_EQ(mQueue.GetSchedules()[0].startTime, OnDay(7, 14));
  EXPECT_EQ(mQueue.GetSchedules()[0].endTime, OnDay(7, 15));
  EXPECT_TRUE(mTimer->Pending());
  // Stored times in the future are brought to the first matching day from today on.
  mQueue.AddSchedule({"future", OnDay(21, 16), OnDay(21, 17), {Weekday::Saturday}});
  // It is now Friday 15:00. The first Saturday is day 5, ahead of day 7 for "r", so the schedule
  // goes to the front although its stored date is two weeks later than that.
  EXPECT_EQ(Identifiers(), (std::vector<std::string>{"future", "r"}));
  EXPECT_EQ(mQueue.GetSchedules().front().startTime, OnDay(5, 16));
}

TEST_F(RecordingScheduleQueueTest, RemovingTheOnlyScheduleStopsTheTimerAndAnUnknownOneChangesNothing) {
  mQueue.AddSchedule({"a", OnDay(0, 8), OnDay(0, 11), {}});
  // The window 08:00 to 11:00 already contains 09:00, so adding it reports Yes at once, without a
  // fire of the timer.
  EXPECT_EQ(mTriggers.Reports().back().shouldRecord, ShouldRecord::Yes);
  const size_t waits = mTimer->WaitSeconds().size();
  mQueue.RemoveSchedule("unknown");
  EXPECT_EQ(mTimer->WaitSeconds().size(), waits);
  EXPECT_TRUE(mTimer->Pending());
  mQueue.RemoveSchedule("a");
  // Removing a schedule inside its window ends the recording at once instead of at 11:00.
  EXPECT_EQ(mTriggers.Reports().back().shouldRecord, ShouldRecord::No);
  EXPECT_FALSE(mTimer->Pending());
  EXPECT_TRUE(mExpired.empty()) << "a removed schedule is not reported";
}

TEST(RecordingScheduleQueueManagerTest, QueuesPerSourceAreMadeOnUseAndDroppedWithTheirSource) {
  const ZqScopedWallClock clock(kMondaySeconds);
  schedtest::ReportingTriggers triggers;
  // The context is never run here, so no timer handler is called and the test sees just the
  // bookkeeping of the queues.
  boost::asio::io_context context(1);
  EXPECT_THROW(RecordingScheduleQueueManager(nullptr, context, {}), std::invalid_argument);
  RecordingScheduleQueueManager manager(triggers.manager, context, {});
  manager.AddScheduleForSource("a", {"x", OnDay(0, 10), OnDay(0, 11), {}});
  manager.AddScheduleForSource("b", {"y", OnDay(0, 10), OnDay(0, 11), {}});
  // Removing from a source that has no queue is no error and does not make one, unlike adding.
  manager.RemoveScheduleForSource("c", "x");
  EXPECT_EQ(manager.GetQueue("c"), nullptr);
  manager.RemoveScheduleForSource("b", "y");
  ASSERT_NE(manager.GetQueue("b"), nullptr) << "an emptied queue stays";
  // The list names the sources that remain, not those to drop: passing "a" removes the queue of
  // "b".
  manager.RemoveExpiredSources({"a"});
  EXPECT_EQ(manager.GetQueue("b"), nullptr);
  ASSERT_NE(manager.GetQueue("a"), nullptr);
  // An empty list therefore means that no source is left, and the last queue goes too.
  manager.RemoveExpiredSources({});
  EXPECT_EQ(manager.GetQueue("a"), nullptr);
}

}  // namespace

}  // namespace recording_schedule_test
