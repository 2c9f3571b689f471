// The scanner's beamforming rate and data-drop metrics in the product's metrics log (LMDB),
// read back by the log and by lmdb-utils' mdb_stat and mdb_dump.

#include <core/spatialscanner/SpatialAudioScanner.h>

#include <core/spatialscanner/DataDropMetricsLogger.h>
#include <core/spatialscanner/SpatialAudioScannerBeamformingFlopLogger.h>
#include <core/store/metrics/LmdbMetricsLogger.h>

#include <gtest/gtest.h>

#include "ScannerTestSources.h"
#include "support/ZqLogCapture.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <vector>

namespace spatial_audio_scanner_metrics_test {

namespace {

using namespace scanner_test;

const ZqTimeInterval kSegment = ZqTimeInterval::Seconds(0.1);
const std::vector<PlacedArray> kOneArray{{ZqPoint3<float>(0, 0, 0), "SCAN-1"}};

class SpatialAudioScannerMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(mWorld.ResourcesWritten(), ZqSpiral64Resources::kNotWritten);
    ASSERT_NE(mWorld.Metrics(), nullptr);
  }

  std::vector<ZqTimestampUtils::Point> Points(const std::string& metric) {
    return mWorld.Metrics()->GetLog().LoadMetricSeries(metric, 1000, nullptr);
  }

  // The entry count mdb_stat reports for a named database of an environment folder.
  static std::optional<long> MdbStatEntries(const std::filesystem::path& environment, const std::string& database) {
    const zqtest::CommandResult result = zqtest::RunForOutput("mdb_stat -a " + zqtest::Quoted(environment.string()));
    if (result.exitCode != 0) return std::nullopt;
    // "Status of <name>" is followed by its statistics, "Entries: <n>" among them.
    const size_t at = result.output.find("Status of " + database + "\n");
    if (at == std::string::npos) return std::nullopt;
    std::smatch match;
    const std::string rest = result.output.substr(at);
    if (!std::regex_search(rest, match, std::regex("Entries: ([0-9]+)"))) return std::nullopt;
    return std::stol(match[1].str());
  }

  // The number of records mdb_dump prints for a named database (key and value lines in pairs).
  static std::optional<long> MdbDumpRecords(const std::filesystem::path& environment, const std::string& database) {
    const zqtest::CommandResult result =
        zqtest::RunForOutput("mdb_dump -s " + zqtest::Quoted(database) + " " + zqtest::Quoted(environment.string()));
    if (result.exitCode != 0) return std::nullopt;
    const size_t start = result.output.find("HEADER=END\n");
    const size_t end = result.output.find("DATA=END");
    if (start == std::string::npos || end == std::string::npos) return std::nullopt;
    long lines = 0;
    for (size_t i = start + 11; i < end; ++i) lines += result.output[i] == '\n';
    return lines / 2;
  }

  ScannerWorld mWorld{true};
};

TEST_F(SpatialAudioScannerMetricsTest, LogsTheRateOfEachTimedGroupOnceASecond) {
  SimulatedSource simulated(44100.0, kOneArray, FarSource{}, 0.05);
  SpatialAudioScanner scanner(simulated.Source(), kSegment, true);
  const std::shared_ptr<SpatialAudioScannerBeamformingFlopLogger> flops = scanner.GetFlopLogger();
  ASSERT_NE(flops, nullptr);
  ASSERT_NE(scanner.GetDataDropMonitor(), nullptr);
  EXPECT_EQ(flops->GetNumberOfGridPoints(), scanner.GetScanGrid()->GetNumberOfGridPoints());
  EXPECT_EQ(flops->GetTimingsPerGroup(), SpatialAudioScanner::GetNumberOfWorkBlocks());

  // One buffer's work items spanning 0.5 s from the first start to the last end.
  using TimePoint = SpatialAudioScannerBeamformingFlopLogger::TimePoint;
  for (unsigned k = 0; k < flops->GetTimingsPerGroup(); ++k) {
    flops->AddTiming(
        {TimePoint(std::chrono::nanoseconds(0)), TimePoint(std::chrono::nanoseconds(k == 0 ? 500000000 : 1000))});
  }
  ASSERT_TRUE(ZqWaitUntil([&] { return !Points(SpatialAudioScanner::kBeamformingMetric).empty(); }));
  const auto points = Points(SpatialAudioScanner::kBeamformingMetric);
  ASSERT_EQ(points.size(), 1u);
  // Two operations per sample, channel and grid point, over 0.5 s, in billions.
  const float operations = static_cast<float>(scanner.GetScanGrid()->GetNumberOfGridPoints()) * 2.0f *
                           static_cast<float>(scanner.GetSegmentSamples() * 64);
  EXPECT_DOUBLE_EQ(points.front().value, static_cast<double>(operations) / 0.5 * 1e-9);
  // A period without a finished buffer logs nothing: the next tick finds no group.
  ASSERT_TRUE(flops->PopTimings().empty());
}

TEST_F(SpatialAudioScannerMetricsTest, DropsBuffersBeyondThreeWhenTheCalculationFallsBehind) {
  SimulatedSource simulated(44100.0, kOneArray, FarSource{}, 1.5);
  SpatialAudioScanner scanner(simulated.Source(), kSegment, false);
  DataDropMetricsLogger* monitor = scanner.GetDataDropMonitor();
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->GetMetricName(), "SpatialAudioScannerDataDropMonitorDataLoss");
  EXPECT_EQ(monitor->GetInterval(), ZqTimeInterval::Seconds(60.0));

  // The first record's subscriber holds the buffer thread until the audio of 12 more buffers
  // has arrived.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first;
  std::atomic<int> calls{0};
  ZqScopedConnection holding(scanner.SubscribeToSpatialAudioScanData([&](const auto&) {
    if (++calls == 1) {
      first.set_value();
      released.wait();
    }
  }));
  ScanRecords records(scanner);
  simulated.Feed(scanner, BlockInputStream::Lossy);
  simulated.Play(0.12);
  first.get_future().wait();
  simulated.Play(1.2);
  release.set_value();
  simulated.Unsubscribe();

  // Waiting buffers are dropped when more than three wait: four at a time.
  const uint64_t dropped = monitor->droppedCount.load();
  EXPECT_GE(dropped, 8u);
  EXPECT_EQ(dropped % 4, 0u);
  EXPECT_GT(monitor->droppedDuration.load(), 0);

  ZqLogCapture log;
  monitor->Report(mWorld.Metrics()->GetEnvironmentHandle(SpatialAudioScanner::kDataDropMonitorName));
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(dropped) / 60.0);
  EXPECT_EQ(log.CountAt(2, std::string("SpatialAudioScannerDataDropMonitorDataLoss - ") + rate +
                               " number of packets lost per second with average time length of "),
            1u);
  const auto drops = Points("SpatialAudioScannerDataDropMonitorDataLoss");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_DOUBLE_EQ(drops.front().value, static_cast<double>(dropped) / 60.0);
  // Reported and cleared: the next period would log 0 and warn nothing.
  EXPECT_EQ(monitor->droppedCount.load(), 0u);

  // The rate metric had its first tick meanwhile.
  ASSERT_TRUE(ZqWaitUntil([&] { return !Points(SpatialAudioScanner::kBeamformingMetric).empty(); }));
  const size_t rates = Points(SpatialAudioScanner::kBeamformingMetric).size();
  EXPECT_GT(Points(SpatialAudioScanner::kBeamformingMetric).front().value, 0.0);

  // lmdb-utils read both environments and find the series with their points.
  ZQ_REQUIRE_TOOL("mdb_stat");
  const std::filesystem::path scannerEnvironment = mWorld.MetricsFolder() / "SpatialAudioScanner.lmdb";
  const std::filesystem::path dropEnvironment = mWorld.MetricsFolder() / "SpatialAudioScannerDataDropMonitor.lmdb";
  EXPECT_EQ(MdbStatEntries(dropEnvironment, "SpatialAudioScannerDataDropMonitorDataLoss"), 1);
  EXPECT_EQ(MdbDumpRecords(dropEnvironment, "SpatialAudioScannerDataDropMonitorDataLoss"), 1);
  const std::optional<long> stored = MdbStatEntries(scannerEnvironment, "Coverage area beamforming");
  ASSERT_TRUE(stored.has_value());
  EXPECT_GE(*stored, static_cast<long>(rates));
  EXPECT_EQ(MdbDumpRecords(scannerEnvironment, "Coverage area beamforming"), stored);
}

}  // namespace

}  // namespace spatial_audio_scanner_metrics_test
