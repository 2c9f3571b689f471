/*
 * Drives the LMDB metrics log through its public calls and checks what lands on disk. Points go in
 * through an environment's database, singly or in batches, and come back through the log by metric
 * key, as the newest few or as a time range. Several cases close a log by leaving an inner scope
 * and then reopen the folder or read it with the LMDB tools, so it matters where those scopes end.
 * Times are whole seconds after a fixed base, which keeps the expectations to short lists of
 * seconds.
 */
#include "support/ZqStorageTestSupport.h"

#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTimeseriesDatabase.h>
#include <core/store/lmdb/LmdbTxn.h>
#include <core/store/metrics/LmdbMetricsLog.h>
#include <core/store/metrics/ZqMetric.h>
#include <core/store/metrics/ZqMetricsFilter.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace metrics_log_test {

namespace fs = std::filesystem;
using ZqTimestampUtils::Point;

namespace {

constexpr long long kSecond = 1000000000LL;
const ZqTimestamp kBase(1714564800LL * kSecond);

ZqTimestamp At(long long second) { return kBase + ZqTimeInterval(second * kSecond); }

// maxEntries caps each series; truncateCount is how many of its oldest points go when an append
// finds it full, and 0 makes that append fail instead.
LmdbMetricsLog::EnvironmentOptions Options(uint64_t maxEntries, uint64_t truncateCount) {
  return {maxEntries, 0, true, truncateCount, 1};
}

ZqMetric::MetricSet Metrics(std::initializer_list<const char*> keys) {
  ZqMetric::MetricSet metrics;
  for (const char* key : keys) metrics.emplace(key, ZqMetric::Performance::UtilizationInPercent);
  return metrics;
}

// Undoes At: a point stored at At(7) comes back as 7. The division drops any part of a second, so
// this suits points on whole seconds.
std::vector<long long> Seconds(const std::vector<Point>& points) {
  std::vector<long long> seconds;
  for (const Point& point : points) seconds.push_back((point.timestamp - kBase).GetNanoSeconds() / kSecond);
  return seconds;
}

TEST(MetricTest, PredefinedDescriptionsNameQuantityAndUnit) {
  struct Case {
    const ZqMetric::Metric& metric;
    const char* name;
    const char* unit;
  };
  const Case cases[] = {
      {ZqMetric::Battery::BatteryVoltage, "Battery voltage", "V"},
      {ZqMetric::Battery::BatteryLevel, "Battery Level", "%"},
      {ZqMetric::Battery::BatteryCharging, "Battery charging", "bool"},
      {ZqMetric::Battery::BatteryCurrent, "Battery current", "mA"},
      {ZqMetric::Battery::BatteryTime, "Battery time", "min"},
      {ZqMetric::Environmental::TemperatureInCelsius, "Temperature", "C"},
      {ZqMetric::Performance::Datarate, "Data rate", "bytes/second"},
      {ZqMetric::Performance::UtilizationInPercent, "Utilization", "%"},
      {ZqMetric::Performance::CpuFrequency, "Cpu frequency", "MHz"},
      {ZqMetric::Performance::DataLoss, "Data loss", "packets/s"},
      {ZqMetric::Performance::Flops, "FLOPS", "GFlop/s"},
      {ZqMetric::Ruvodezus::SoundLevel, "Sound level", "dB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.metric.name, c.name);
    EXPECT_EQ(c.metric.unit, c.unit);
  }
}

TEST(VariabilityFilterTest, AcceptsChangesAndStalePoints) {
  struct Case {
    int32_t threshold;
    long long maxIntervalSeconds;
    std::vector<std::pair<long long, double>> offered;
    std::vector<long long> accepted;
  };
  // The value is compared with the last accepted one. In the first row 11 is 1 away from 10 and is
  // dropped, 14 is 4 away and is taken, and 14.5 is then 0.5 away from 14. In the second row
  // seconds 2 and 3 lie 1 and 2 s after the accepted second 1, which is not more than 2 s, so 4 is
  // the next one taken.
  const Case cases[] = {
      {3, 3600, {{1, 10}, {2, 11}, {3, 14}, {4, 14.5}}, {1, 3}},
      {1000, 2, {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}, {1, 4}},  // forward: every > 2 s
      {1000, 2, {{5, 5}, {4, 5}, {3, 5}, {2, 5}, {1, 5}}, {5, 2}},  // newest first likewise
  };
  for (const Case& c : cases) {
    ZqMetricsVariabilityFilter filter(c.threshold, ZqTimeInterval(c.maxIntervalSeconds * kSecond));
    std::vector<long long> accepted;
    for (const auto& [second, value] : c.offered) {
      filter.DoFilter({At(second), value});
      if (filter.HasNext()) accepted.push_back(Seconds({filter.GetNext()}).front());
      // GetNext takes the accepted point out, so nothing is left before the next offer.
      EXPECT_FALSE(filter.HasNext());
    }
    EXPECT_EQ(accepted, c.accepted);
  }
}

class MetricsLogTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return folder_.Path() / "MetricsLog"; }

  ZqTestTempFolder folder_;
};

TEST_F(MetricsLogTest, KeysAreUniqueAcrossEnvironments) {
  LmdbMetricsLog log(Folder());
  log.AddEnvironment("ProductMainModule", Metrics({"cpu", "temp"}), Options(5000, 500));
  EXPECT_EQ(ZqErrorText<MetricsLoggerDatabaseKeyError>(
                [&] { log.AddEnvironment("ProductMainModule", Metrics({"other"}), Options(10, 1)); }),
            "Database environment already exists at subpath: ProductMainModule");
  EXPECT_EQ(ZqErrorText<MetricsLoggerDatabaseKeyError>(
                [&] { log.AddEnvironment("InternalBatteryMonitor", Metrics({"temp"}), Options(10, 1)); }),
            "Database already exists for metric: temp");
  // Refusing the key must leave no folder of the new environment on disk.
  EXPECT_FALSE(fs::exists(Folder() / "InternalBatteryMonitor.lmdb"));
  EXPECT_EQ(log.GetAvailableMetrics().size(), 2u);
  EXPECT_TRUE(log.HasMetric("cpu"));
  EXPECT_FALSE(log.HasMetric("other"));
  EXPECT_EQ(ZqErrorText<MetricsLoggerDatabaseKeyError>([&] { log.GetEnvironmentHandle("Unknown"); }),
            "Database environment does not exist for subpath: Unknown");
  EXPECT_EQ(ZqErrorText<MetricsLoggerDatabaseKeyError>([&] { log.LoadMetricSeries("other", 3, nullptr); }),
            "Database does not exist for other");
  EXPECT_EQ(ZqErrorText<MetricsLoggerDatabaseKeyError>([&] {
              log.GetEnvironmentHandle("ProductMainModule").LogPoint("other", {At(1), 1.0});
            }),
            "Metrics log does not exist for other");
}

TEST_F(MetricsLogTest, FindsRegisteredEnvironmentsOnly) {
  LmdbMetricsLog log(Folder());
  LmdbMetricsLoggerDatabase& added = log.AddEnvironment("ProductMainModule", Metrics({"cpu"}), Options(5000, 500));
  EXPECT_EQ(log.FindEnvironment("ProductMainModule"), &added);
  // Finding an unknown environment gives null, where GetEnvironmentHandle throws.
  EXPECT_EQ(log.FindEnvironment("Unknown"), nullptr);
}

TEST_F(MetricsLogTest, StoresSixteenBytePointsUnderSequenceNumbers) {
  {
    // The log is closed at the end of this scope, before mdb_dump opens the environment.
    LmdbMetricsLog log(Folder());
    LmdbMetricsLoggerDatabase& database = log.AddEnvironment("Producer", Metrics({"load"}), Options(10, 1));
    database.LogPoint("load", {At(1), 12.5});
    database.LogPoints(At(2), {{"load", 13.5}});
    EXPECT_EQ(log.GetCount("load"), 2u);
  }
  ZQ_REQUIRE_TOOL("mdb_dump");
  const std::vector<storagetest::DumpedEntry> dumped = storagetest::Dump((Folder() / "Producer.lmdb").string(), "load");
  ASSERT_EQ(dumped.size(), 2u);
  // Keys are 8-byte sequence numbers counted from 0, low byte first, so the second point has key
  // 1. The value is the time in nanoseconds followed by the double, 8 bytes each.
  EXPECT_EQ(dumped[1].key, "0100000000000000");
  EXPECT_EQ(dumped[1].value, storagetest::HexOf(At(2).GetNanoSeconds()) + storagetest::HexOf(13.5));
}

TEST_F(MetricsLogTest, EstimatesTheMapFromMetricsAndEntries) {
  ZqLogCapture log;
  {
    LmdbMetricsLog metrics(Folder());
    metrics.AddEnvironment("Large", Metrics({"a", "b", "c"}), Options(200000, 20000));
    metrics.AddEnvironment("Small", Metrics({"d"}), Options(5000, 500));
    // The product is 288000000 bytes, or 70312.5 pages of 4096 bytes; rounding up to 70313 pages
    // gives the size expected here.
    EXPECT_EQ(metrics.GetMapSize("Large"), 288002048u);  // 20 × 3 × 200000 × 24 bytes, in whole pages
    // The same sum gives 20 × 1 × 5000 × 24 = 2400000 bytes, below LMDB's default of 10485760, and
    // the default is then kept.
    EXPECT_EQ(metrics.GetMapSize("Small"), 10485760u);
  }
  EXPECT_EQ(log.Count("MetricsLogger: Using estimated database mapsize of 288002048 bytes"), 1u);
  EXPECT_EQ(log.Count("MetricsLogger: Using estimated database mapsize set to default value"), 1u);
  ZQ_REQUIRE_TOOL("mdb_stat");
  EXPECT_NE(storagetest::Stat("-e", (Folder() / "Large.lmdb").string()).find("Map size: 288002048"), std::string::npos);
}

TEST_F(MetricsLogTest, FullSeriesDropsItsOldestTenth) {
  LmdbMetricsLog log(Folder());
  LmdbMetricsLoggerDatabase& database = log.AddEnvironment("Producer", Metrics({"load"}), Options(5000, 500));
  std::vector<std::pair<std::string, Point>> batch;
  for (int i = 0; i < 5000; ++i) batch.push_back({"load", {At(i), static_cast<double>(i)}});
  database.LogPoints(batch);
  EXPECT_EQ(log.GetCount("load"), 5000u);
  database.LogPoint("load", {At(6000), 6000.0});
  // The append finds the series full, drops the 500 oldest points and adds its own: 5000 - 500 + 1
  // = 4501. Second 500 is then the oldest left.
  EXPECT_EQ(log.GetCount("load"), 4501u);
  EXPECT_EQ(Seconds(log.LoadMetricSeries("load", 2, nullptr)), (std::vector<long long>{4999, 6000}));
  EXPECT_EQ(
      Seconds(log.LoadMetricSeries("load", ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture(), nullptr)).front(),
      500);
}

TEST_F(MetricsLogTest, BatchesAreStoredWholeOrNotAtAll) {
  LmdbMetricsLog log(Folder());
  LmdbMetricsLoggerDatabase& database = log.AddEnvironment("Producer", Metrics({"a", "b"}), Options(3, 0));
  // The key a is valid and comes first, yet its point must not stay when the unknown key throws.
  EXPECT_THROW(database.LogPoints(At(1), {{"a", 1.0}, {"unknown", 2.0}}), MetricsLoggerDatabaseKeyError);
  EXPECT_EQ(log.GetCount("a"), 0u);
  // Three points of one key may share a timestamp; they fill a to its maximum of 3.
  database.LogPoints(At(1), {{"a", 1.0}, {"a", 2.0}, {"a", 2.5}, {"b", 3.0}});
  // With a truncate count of 0 the full series a refuses the append. The point for b stands first
  // in the batch, so the failure at a has to undo it.
  EXPECT_EQ(ZqErrorText<Lmdb::DatabaseFullError>([&] {
              database.LogPoints(At(2), {{"b", 4.0}, {"a", 5.0}});
            }),
            "Cannot append to time series database. Max entry count limit reached.");
  EXPECT_EQ(log.GetCount("a"), 3u);
  EXPECT_EQ(log.GetCount("b"), 1u);  // its point of the failed batch is gone too
}

TEST_F(MetricsLogTest, LoadsTheNewestPointsOrARange) {
  LmdbMetricsLog log(Folder());
  LmdbMetricsLoggerDatabase& database = log.AddEnvironment("Producer", Metrics({"level"}), Options(100, 10));
  for (int second = 1; second <= 10; ++second) database.LogPoint("level", {At(second), second * 1.5});
  struct Case {
    uint64_t count;
    std::vector<long long> expected;
  };
  // A count above the number stored returns the whole series, and 0 returns nothing. Results run
  // from oldest to newest.
  const Case counts[] = {{3, {8, 9, 10}}, {0, {}}, {50, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  for (const Case& c : counts) EXPECT_EQ(Seconds(log.LoadMetricSeries("level", c.count, nullptr)), c.expected);
  // The start of a range is included and its end is not.
  EXPECT_EQ(Seconds(log.LoadMetricSeries("level", At(2), At(5), nullptr)), (std::vector<long long>{2, 3, 4}));
  const std::vector<Point> values = log.LoadMetricSeries("level", At(2), At(3), nullptr);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].value, 3.0);
  // A filter thins both loads; values change by 1.5 per second here.
  EXPECT_EQ(
      Seconds(log.LoadMetricSeries("level", At(1), At(11),
                                   std::make_shared<ZqMetricsVariabilityFilter>(3, ZqTimeInterval(3600 * kSecond)))),
      (std::vector<long long>{1, 3, 5, 7, 9}));
  // A load by count walks back from the newest point and counts accepted points: 10 (15.0) is
  // taken, 9 (13.5) is 1.5 away and dropped, 8 (12.0) is 3 away and taken. A difference equal to
  // the threshold is enough. Filtering from the oldest end would have given 7 and 9.
  EXPECT_EQ(Seconds(log.LoadMetricSeries(
                "level", 2, std::make_shared<ZqMetricsVariabilityFilter>(3, ZqTimeInterval(3600 * kSecond)))),
            (std::vector<long long>{8, 10}));
}

TEST_F(MetricsLogTest, ReopeningDropsSeriesNoLongerListedAndCutsToTheMaximum) {
  {
    LmdbMetricsLog log(Folder());
    LmdbMetricsLoggerDatabase& database = log.AddEnvironment("Producer", Metrics({"a", "b", "c"}), Options(100, 10));
    for (int second = 0; second < 8; ++second) database.LogPoints(At(second), {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}});
  }
  ZqLogCapture capture;
  LmdbMetricsLog log(Folder());
  // Series c is missing from the list and goes; a and b hold 8 points each against a new maximum
  // of 5, so seconds 0 to 2 are cut. The cut reaches the maximum at once, whatever the truncate
  // count of 1.
  log.AddEnvironment("Producer", Metrics({"a", "b"}), Options(5, 1));
  EXPECT_EQ(capture.Count("- WARNING: Deleting deprecated database: c"), 1u);
  EXPECT_EQ(log.GetCount("a"), 5u);
  EXPECT_EQ(Seconds(log.LoadMetricSeries("b", 10, nullptr)), (std::vector<long long>{3, 4, 5, 6, 7}));
  ZQ_REQUIRE_TOOL("mdb_stat");
  const std::string stat = storagetest::Stat("-a", (Folder() / "Producer.lmdb").string());
  EXPECT_NE(stat.find("Status of a"), std::string::npos) << stat;
  EXPECT_EQ(stat.find("Status of c"), std::string::npos) << stat;
}

TEST_F(MetricsLogTest, ClosingDeletesEnvironmentsNoProducerRegistered) {
  {
    LmdbMetricsLog log(Folder());
    log.AddEnvironment("Old", Metrics({"old"}), Options(10, 1));
    log.AddEnvironment("Kept", Metrics({"kept"}), Options(10, 1));
  }
  ZqTestTempFolder::WriteFile(Folder() / "notes.txt", "x");
  ZqLogCapture capture;
  {
    // Old is not registered with this log, so its folder is gone once the scope ends. A plain file
    // such as notes.txt stays.
    LmdbMetricsLog log(Folder());
    log.AddEnvironment("Kept", Metrics({"kept"}), Options(10, 1));
  }
  EXPECT_FALSE(fs::exists(Folder() / "Old.lmdb"));
  EXPECT_TRUE(fs::exists(Folder() / "Kept.lmdb" / "data.mdb"));
  EXPECT_TRUE(fs::exists(Folder() / "notes.txt"));
  EXPECT_EQ(capture.Count("- WARNING: Deleting deprecated database: " + (Folder() / "Old.lmdb").string()), 1u);
}

// Another program on the folder registers fewer series of an environment and not every
// environment: while this one has them open, it deletes neither, and both write series of the
// environment they share. Every point reads back.
TEST_F(MetricsLogTest, AnotherProgramOnTheFolderKeepsTheSeriesAndEnvironmentsOfThisOne) {
  LmdbMetricsLog log(Folder());
  LmdbMetricsLoggerDatabase& database = log.AddEnvironment("Producer", Metrics({"a", "b", "c"}), Options(100, 10));
  LmdbMetricsLoggerDatabase& battery = log.AddEnvironment("Battery", Metrics({"level"}), Options(100, 10));
  database.LogPoints(At(0), {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}});
  // The second log runs in a child process, since LMDB does not allow one process to have the same
  // environment open twice.
  ASSERT_TRUE(storagetest::RunInChild("the other program", [&] {
    LmdbMetricsLog other(Folder());
    LmdbMetricsLoggerDatabase& own = other.AddEnvironment("Producer", Metrics({"a", "b"}), Options(100, 10));
    // These points land between this program's seconds 0 and 4 in the shared series, so the later
    // appends below must continue after the other program's entries.
    for (int second = 1; second <= 3; ++second) own.LogPoints(At(second), {{"a", 10.0}, {"b", 20.0}});
  }));
  for (int second = 4; second <= 5; ++second) database.LogPoints(At(second), {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}});
  // The other program has closed its log by now without registering Battery; the environment must
  // still take points.
  battery.LogPoint("level", {At(6), 50.0});
  EXPECT_EQ(Seconds(log.LoadMetricSeries("a", 10, nullptr)), (std::vector<long long>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Seconds(log.LoadMetricSeries("c", 10, nullptr)), (std::vector<long long>{0, 4, 5}));
  EXPECT_EQ(Seconds(log.LoadMetricSeries("level", 10, nullptr)), (std::vector<long long>{6}));
  EXPECT_TRUE(fs::exists(Folder() / "Battery.lmdb" / "data.mdb"));
}

TEST_F(MetricsLogTest, LoadsSkipEntriesOfAnotherSize) {
  {
    LmdbMetricsLog log(Folder());
    LmdbMetricsLoggerDatabase& database = log.AddEnvironment("Producer", Metrics({"x"}), Options(10, 1));
    database.LogPoint("x", {At(1), 1.0});
  }
  {
    // Goes below the metrics log to store a 5-byte entry in series x, with the same limit of 10
    // entries. The transaction is declared after the environment and so is destroyed before it,
    // and the environment is closed before the log opens it again.
    Lmdb::Env env = Lmdb::Env::Create(Folder() / "Producer.lmdb", {2, 0, Lmdb::EnvBase::Options::AssertHandler::None});
    Lmdb::Txn txn = Lmdb::Txn::Create(env);
    Lmdb::TimeseriesDatabase series = Lmdb::TimeseriesDatabase::Open(txn, "x", {10});
    const char odd[5] = {};
    series.Append(txn, Lmdb::Entry{odd, sizeof odd});
    txn.Commit();
  }
  LmdbMetricsLog log(Folder());
  LmdbMetricsLoggerDatabase& database = log.AddEnvironment("Producer", Metrics({"x"}), Options(10, 1));
  database.LogPoint("x", {At(3), 3.0});
  ZqLogCapture capture;
  // The odd entry sits between the two readable points; the load logs it once, skips it and goes
  // on.
  EXPECT_EQ(Seconds(log.LoadMetricSeries("x", 10, nullptr)), (std::vector<long long>{1, 3}));
  EXPECT_EQ(capture.Count("Skipping unreadable time series entry: Stored value has 5 bytes where 16 are expected"), 1u);
}

}  // namespace

}  // namespace metrics_log_test
