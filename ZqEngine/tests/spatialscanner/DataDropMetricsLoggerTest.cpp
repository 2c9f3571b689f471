/*
 * Checks a logger that counts dropped packets and their summed length and, at each report, stores
 * the drops per second as a metric point, warns if there were any, and starts again from zero.
 * Most tests use an interval of 60 s, so that the timer stays out of the way and Report is called
 * by hand; the timer test uses 0.02 s and waits for points to arrive. Points are read back from
 * the metrics store, so the tests see what was really written.
 */
#include <core/spatialscanner/DataDropMetricsLogger.h>

#include <core/store/metrics/LmdbMetricsLogger.h>
#include <core/store/metrics/ZqMetric.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace data_drop_metrics_logger_test {

namespace {

const LmdbMetricsLog::EnvironmentOptions kOptions{50000, 0, true, 2000, 1};

class DataDropMetricsLoggerTest : public ::testing::Test {
 protected:
  std::vector<ZqTimestampUtils::Point> Points(const std::string& metric) {
    return mLogger.GetLog().LoadMetricSeries(metric, 1000, nullptr);
  }

  // Declared before mLogger, so the folder exists when the logger opens its store inside it and is
  // destroyed after the logger.
  ZqTestTempFolder mFolder;
  LmdbMetricsLogger mLogger{mFolder / "MetricsLog"};
};

TEST_F(DataDropMetricsLoggerTest, ReportsTheRateAndTheAverageLengthOncePerInterval) {
  DataDropMetricsLogger logger(mLogger, "DetectionClassifierClassify", ZqTimeInterval::Seconds(60.0), kOptions);
  ASSERT_EQ(logger.GetMetricName(), "DetectionClassifierClassifyDataLoss");
  // The environment goes by the plain name, while the metric stored in it has "DataLoss" appended.
  LmdbMetricsLoggerDatabase& database = mLogger.GetEnvironmentHandle("DetectionClassifierClassify");
  ASSERT_TRUE(database.HasMetric("DetectionClassifierClassifyDataLoss"));
  EXPECT_EQ(database.GetAvailableMetrics().front().second, ZqMetric::Performance::DataLoss);

  struct Case {
    const char* name;
    int drops;
    ZqTimeInterval length;
    const char* warning;  // nothing when null
    double point;
  };
  // Rates divide by the 60 s interval: 120 / 60 = 2.0 and 6 / 60 = 0.1. Average lengths divide the
  // sum by the count: 600 ms / 120 = 5 ms, while 6 times 0.4 ms is 2.4 ms, cut to 2 ms, and 2 / 6
  // gives 0 ms in whole numbers.
  const Case cases[] = {
      {"120 drops of 5 ms", 120, ZqTimeInterval::Seconds(0.005),
       "DetectionClassifierClassifyDataLoss - 2.0 number of packets lost per second with average time length of 5 ms",
       2.0},
      {"no drops", 0, ZqTimeInterval(), nullptr, 0.0},
      // The summed length is cut to whole milliseconds before it is shared out.
      {"6 drops of 0.4 ms", 6, ZqTimeInterval::Seconds(0.0004),
       "DetectionClassifierClassifyDataLoss - 0.1 number of packets lost per second with average time length of 0 ms",
       0.1},
  };
  // All cases share one logger and one metric, so the points add up. The case without drops must
  // also store a point, of value 0.0, although it logs nothing.
  size_t reported = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.drops; ++i) logger.RecordDrop(c.length);
    ZqLogCapture log;
    logger.Report(database);
    ++reported;
    if (c.warning) {
      EXPECT_EQ(log.CountAt(2, c.warning), 1u);
    } else {
      EXPECT_EQ(log.Count("number of packets lost"), 0u);
    }
    const auto points = Points("DetectionClassifierClassifyDataLoss");
    ASSERT_EQ(points.size(), reported);
    EXPECT_DOUBLE_EQ(points.back().value, c.point);
    // Report must leave both counters at zero, or the drops of this case would raise the rate of
    // the next.
    EXPECT_EQ(logger.droppedCount.load(), 0u);
    EXPECT_EQ(logger.droppedDuration.load(), 0);
  }
}

TEST_F(DataDropMetricsLoggerTest, CountsDropsFromManyThreads) {
  DataDropMetricsLogger logger(mLogger, "Threads", ZqTimeInterval::Seconds(60.0), kOptions);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger] {
      for (int i = 0; i < 1000; ++i) logger.RecordDrop(ZqTimeInterval(1000));
    });
  }
  for (auto& thread : threads) thread.join();
  // The length given here is the total for the three drops and not the length of each: 150,000,000
  // ns is added once to the 4,000,000 ns from the threads.
  logger.RecordDrops(3, ZqTimeInterval::Seconds(0.150));
  EXPECT_EQ(logger.droppedCount.load(), 4003u);
  EXPECT_EQ(logger.droppedDuration.load(), 4000 * 1000 + 150000000);
}

TEST_F(DataDropMetricsLoggerTest, TheTimerReportsUntilTheLoggerGoes) {
  auto logger = std::make_unique<DataDropMetricsLogger>(mLogger, "Timed", ZqTimeInterval::Seconds(0.02), kOptions);
  logger->RecordDrop(ZqTimeInterval::Seconds(0.01));
  ASSERT_TRUE(ZqWaitUntil([&] { return Points("TimedDataLoss").size() >= 3; }));
  const auto points = Points("TimedDataLoss");
  // One drop in 0.02 s is 1 / 0.02 = 50 per second. The later intervals have no drops but still
  // store points, which is how the series reaches three.
  EXPECT_DOUBLE_EQ(points.front().value, 50.0);
  logger.reset();
  // Counted again after the reset, since the timer may have stored more points since the series
  // was read.
  const size_t after = Points("TimedDataLoss").size();
  // Another logger's report, later than any the first could still make, finds the count unchanged.
  DataDropMetricsLogger other(mLogger, "Other", ZqTimeInterval::Seconds(0.02), kOptions);
  ASSERT_TRUE(ZqWaitUntil([&] { return Points("OtherDataLoss").size() >= 2; }));
  EXPECT_EQ(Points("TimedDataLoss").size(), after);
}

// Drops not yet reported when the logger goes are still warned of, at the rate of the part of
// the interval that passed; a logger with nothing left to report says nothing when it goes.
TEST_F(DataDropMetricsLoggerTest, DropsNotYetReportedAreWarnedOfWhenTheLoggerGoes) {
  struct Case {
    const char* name;
    int drops;
    bool reportedFirst;
  };
  for (const Case& c : {Case{"three drops", 3, false}, Case{"reported", 3, true}, Case{"none", 0, false}}) {
    SCOPED_TRACE(c.name);
    auto logger = std::make_unique<DataDropMetricsLogger>(mLogger, "Ending", ZqTimeInterval::Seconds(60.0), kOptions);
    for (int i = 0; i < c.drops; ++i) logger->RecordDrop(ZqTimeInterval::Seconds(0.1));
    if (c.reportedFirst) logger->Report(mLogger.GetEnvironmentHandle("Ending"));
    // Starts after the manual report, so that the warning from that report is not taken for one
    // made by the destructor.
    ZqLogCapture log;
    logger.reset();
    if (c.drops == 0 || c.reportedFirst) {
      EXPECT_EQ(log.Count("number of packets lost"), 0u);
      continue;
    }
    ASSERT_EQ(log.CountAt(2, "EndingDataLoss - "), 1u);
    // Three drops of 0.1 s make 300 ms, and 300 / 3 = 100 ms.
    EXPECT_EQ(log.Count(" number of packets lost per second with average time length of 100 ms"), 1u);
    // Over the few milliseconds the logger lived, far more than 3 in 60 s.
    EXPECT_EQ(log.Count("EndingDataLoss - 0.1 number"), 0u);
  }
}

TEST_F(DataDropMetricsLoggerTest, ReusesAnEnvironmentThatExists) {
  auto first = std::make_unique<DataDropMetricsLogger>(mLogger, "Shared", ZqTimeInterval::Seconds(60.0), kOptions);
  // A drop of zero length still counts as a drop.
  first->RecordDrop(ZqTimeInterval(0));
  first->Report(mLogger.GetEnvironmentHandle("Shared"));
  first.reset();
  DataDropMetricsLogger second(mLogger, "Shared", ZqTimeInterval::Seconds(60.0), kOptions);
  second.Report(mLogger.GetEnvironmentHandle("Shared"));
  // One point from each logger: opening the environment a second time keeps the stored series and
  // appends to it.
  EXPECT_EQ(Points("SharedDataLoss").size(), 2u);
}

TEST_F(DataDropMetricsLoggerTest, RefusesAnIntervalThatIsNotPositive) {
  // Zero is the boundary and -1 lies just below it. A zero interval would also leave the rate
  // dividing by zero.
  for (ZqTimeInterval interval : {ZqTimeInterval(0), ZqTimeInterval(-1)}) {
    EXPECT_EQ(ZqThrownText([&] { DataDropMetricsLogger(mLogger, "Zero", interval, kOptions); }),
              "invalid_argument: DataDropMetricsLogger: the reporting interval must be longer than 0 s");
  }
}

}  // namespace

}  // namespace data_drop_metrics_logger_test
