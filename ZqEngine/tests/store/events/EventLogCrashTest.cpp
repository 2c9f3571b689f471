/*
 * Kills a process in the middle of adding events to a log, three times with a different number of
 * reports, and checks after each kill that the log holds what was reported. The rounds share one
 * folder, so each adds to the log that the last one left behind.
 */
#include "support/ZqStorageTestSupport.h"

#include <core/store/events/ZqEventLogger.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using storagetest::RunAndKill;

std::string EventName(int64_t number) {
  std::string name = "event ";
  name += std::to_string(number);
  return name;
}

TEST(StoreCrashTest, EventLogKeepsEveryCommittedEventAfterSigkill) {
  ZqTestTempFolder folder;
  int64_t next = 0;
  for (int reports : {37, 151, 263}) {
    const int64_t last = RunAndKill(next, reports, [&](int64_t n) {
      static std::unique_ptr<ZqEventLogger> logger;
      if (!logger) logger = std::make_unique<ZqEventLogger>("crash", folder.Path());
      logger->AddEntry(SystemEvent("Test", EventName(n), SystemEventSeverity::Message, "payload",
                                   ZqKeyValueList{{"n", static_cast<long long>(n)}}));
    });
    ASSERT_GE(last, next + reports - 1);

    ZqEventLogger logger("crash", folder.Path());
    EXPECT_EQ(logger.CheckReadable(), std::nullopt);
    const std::vector<SystemEvent> events =
        logger.ListLogEntries(ZqTimeRange(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture()), {});
    // Every reported event is there, in order, whole; the write under way may have committed too.
    ASSERT_GE(static_cast<int64_t>(events.size()), last + 1);
    ASSERT_LE(static_cast<int64_t>(events.size()), last + 2);
    for (size_t i = 0; i < events.size(); ++i) {
      // Listings run newest first: with 38 events stored, entry 0 is number 37 and entry 37 is
      // number 0.
      const int64_t n = static_cast<int64_t>(events.size() - 1 - i);
      EXPECT_EQ(events[i].subtype, EventName(n));
      EXPECT_EQ(events[i].listable.Get("n").Get<long long>(), n);
    }
    // A write that was not reported may have committed too, so the next number comes from the
    // stored count. Counting on from `last` could store a number twice.
    next = static_cast<int64_t>(events.size());
  }
  ZQ_REQUIRE_TOOL("mdb_dump");
  EXPECT_EQ(static_cast<int64_t>(storagetest::Dump((folder / "crash.lmdb").string(), "events").size()), next);
}

}  // namespace
