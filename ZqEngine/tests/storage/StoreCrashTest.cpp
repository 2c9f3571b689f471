#include "StorageTestSupport.h"

#include <core/storage/events/ZqEventLogger.h>
#include <core/storage/metrics/LmdbMetricsLog.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A child process writes to a store without pause and reports each committed write through a
// pipe; the test kills it with SIGKILL at some point and opens the store again.
namespace {

std::string EventName(int64_t number) {
  std::string name = "event ";
  name += std::to_string(number);
  return name;
}

// Runs `write(n)` for n = first, first + 1, ... in a child, which reports n after each returns.
// Kills the child once `reports` writes were reported; returns the last number it reported
// before it died.
int64_t RunAndKill(int64_t first, int reports, const std::function<void(int64_t)>& write) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    try {
      for (int64_t n = first;; ++n) {
        write(n);
        if (::write(pipeFds[1], &n, sizeof n) != sizeof n) ::_exit(2);
      }
    } catch (...) {
      ::_exit(3);
    }
  }
  ::close(pipeFds[1]);
  int64_t last = first - 1;
  for (int i = 0; i < reports; ++i) {
    int64_t reported = 0;
    if (::read(pipeFds[0], &reported, sizeof reported) != sizeof reported) {
      ADD_FAILURE() << "the writer stopped early";
      break;
    }
    last = reported;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  // The child went on writing until the signal landed: take the reports it made meanwhile.
  for (int64_t reported = 0; ::read(pipeFds[0], &reported, sizeof reported) == sizeof reported;) last = reported;
  ::close(pipeFds[0]);
  return last;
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
      const int64_t n = static_cast<int64_t>(events.size() - 1 - i);
      EXPECT_EQ(events[i].subtype, EventName(n));
      EXPECT_EQ(events[i].listable.Get("n").Get<long long>(), n);
    }
    next = static_cast<int64_t>(events.size());
  }
  ZQ_REQUIRE_TOOL("mdb_dump");
  EXPECT_EQ(static_cast<int64_t>(storagetest::Dump((folder / "crash.lmdb").string(), "events").size()), next);
}

TEST(StoreCrashTest, MetricsBatchesAreWholeAfterSigkill) {
  ZqTestTempFolder folder;
  const ZqMetric::MetricSet metrics{{"level", ZqMetric::Ruvodezus::SoundLevel}};
  const LmdbMetricsLog::EnvironmentOptions options{100000, 0, true, 10000, 1};
  int64_t batches = 0;
  for (int reports : {20, 75}) {
    const int64_t last = RunAndKill(batches, reports, [&](int64_t batch) {
      static std::unique_ptr<LmdbMetricsLog> log;
      static LmdbMetricsLoggerDatabase* database = nullptr;
      if (!log) {
        log = std::make_unique<LmdbMetricsLog>(folder / "MetricsLog");
        database = &log->AddEnvironment("Crash", metrics, options);
      }
      std::vector<std::pair<std::string, ZqTimestampUtils::Point>> points;
      for (int64_t i = 0; i < 100; ++i) {
        const int64_t n = batch * 100 + i;
        points.push_back({"level", {ZqTimestamp(n), static_cast<double>(n)}});
      }
      database->LogPoints(points);
    });
    LmdbMetricsLog log(folder / "MetricsLog");
    log.AddEnvironment("Crash", metrics, options);
    const uint64_t count = log.GetCount("level");
    EXPECT_EQ(count % 100, 0u);
    ASSERT_GE(static_cast<int64_t>(count), (last + 1) * 100);
    ASSERT_LE(static_cast<int64_t>(count), (last + 2) * 100);
    const std::vector<ZqTimestampUtils::Point> points =
        log.LoadMetricSeries("level", ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture(), nullptr);
    ASSERT_EQ(points.size(), count);
    for (size_t i = 0; i < points.size(); ++i) ASSERT_EQ(points[i].value, static_cast<double>(i));
    batches = static_cast<int64_t>(count / 100);
  }
}

}  // namespace
