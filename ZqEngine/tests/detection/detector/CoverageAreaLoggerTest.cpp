// The coverage-area levels in the real metrics log, read back by the log and by lmdb-utils'
// mdb_dump.

#include <core/detection/detector/CoverageAreaLogger.h>

#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/spatialscanner/ScanGridBeamformedDataMovingAverage.h>
#include <core/store/metrics/LmdbMetricsLoggerDatabase.h>

#include <gtest/gtest.h>

#include "spatialscanner/ScannerTestSources.h"
#include "support/ZqLogCapture.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTools.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace coverage_area_logger_test {

namespace coverage_logger_test {

using namespace scanner_test;

// The order is relied on by index: the first three names line up with the mean, max and min in the
// expected array, and entries 4 and 5 are read as the band's max and min. Reordering the names
// breaks those checks.
const char* const kNames[] = {"Coverage area mean",
                              "Coverage area max",
                              "Coverage area min",
                              "Coverage area mean [1.5 10] KHz",
                              "Coverage area max [1.5 10] KHz",
                              "Coverage area min [1.5 10] KHz"};

// A small grid, 500 Hz per bin up to 16 kHz; every bin of a point holds its mean power: 0 at the
// first point, 1e-4 at the second, 1e-6 at the others.
ScanGridBeamformedData Scan() {
  const ZqAngle<double> limit = ZqAngle<double>::Deg(5.0);
  auto grid =
      std::make_shared<const ScanGrid>(ZqAzimuthElevation<float>(ZqAngle<float>::Deg(5.0f), ZqAngle<float>::Deg(5.0f)),
                                       ScanGrid::GridRadius{50.0}, ScanGrid::GridBounds{-limit, -limit, limit, limit});
  ScanGridBeamformedData data;
  data.timestamp = ZqTimestamp(100000000);
  data.fftLength = 64;
  data.sampleRate = 32000.0;
  data.segmentDuration = ZqTimeInterval::Seconds(0.1);
  data.scanGrid = grid;
  // One record is added per grid point, in the grid's own order, so records and points match by
  // index.
  for (size_t k = 0; k < grid->GetScanGridPoints().size(); ++k) {
    ScanGridPointBeamformedData record;
    // Level is 10 log10(power) + 120, so 1e-4 gives 80 dB and 1e-6 gives 60 dB. The zero at the
    // first point makes the minimum hit the lower limit of Level.
    record.meanPower = k == 0 ? 0.0f : k == 1 ? 1e-4f : 1e-6f;
    // A 64-point transform has 64 / 2 + 1 = 33 bins from 0 Hz to half the sample rate. The count
    // has to follow fftLength.
    record.powerSpectrum.assign(33, record.meanPower);
    data.points.push_back(std::move(record));
  }
  return data;
}

class CoverageAreaLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { ZQ_REQUIRE_PROVIDED(mWorld.ResourcesWritten(), ZqSpiral64Resources::kNotWritten); }

  // Reads a series back through the metrics log. The test relies on a series that was never
  // written coming back empty.
  std::vector<ZqTimestampUtils::Point> Points(const std::string& name) {
    return mWorld.Metrics()->GetLog().LoadMetricSeries(name, 1000, nullptr);
  }

  ScannerWorld mWorld{true};
};

TEST_F(CoverageAreaLoggerTest, LogsTheSixLevelsOfTheAverageOnEachTick) {
  EXPECT_EQ(CoverageAreaLogger::kInterval, ZqTimeInterval::Seconds(30.0));
  // The logarithm of zero would be minus infinity, so Level is expected to raise the power to the
  // smallest normal float first: 10 log10(1.1754944e-38) is about -379.3, and adding 120 gives
  // -259.3.
  EXPECT_NEAR(CoverageAreaLogger::Level(0.0f), 10.0 * std::log10(1.1754944e-38) + 120.0, 1e-4);
  EXPECT_NEAR(CoverageAreaLogger::Level(0.0f), -259.3, 0.05);
  EXPECT_NEAR(CoverageAreaLogger::Level(1.0f), 120.0, 1e-9);

  auto average = std::make_shared<ScanGridBeamformedDataMovingAverage>(ZqTimeInterval::Seconds(1.0), 0.1f);
  const CoverageAreaLogger logger(average);
  ASSERT_TRUE(logger.IsLogging());
  // The test takes the database handle itself and calls LogLevels directly, so it does not have to
  // wait for the 30 second interval.
  MetricsLoggerDatabase& database = mWorld.Metrics()->GetEnvironmentHandle(CoverageAreaLogger::kEnvironment);

  // Before the first averaged scan a tick logs nothing.
  CoverageAreaLogger::LogLevels(*average, database);
  for (const char* name : kNames) EXPECT_TRUE(Points(name).empty()) << name;

  const ScanGridBeamformedData scan = Scan();
  // After a single scan the average is expected to equal that scan, which is why the expected
  // levels below can be worked out from the scan alone.
  average->UpdateAverage(scan);
  CoverageAreaLogger::LogLevels(*average, database);
  // The mean is taken over linear powers and converted to dB afterwards. Averaging dB values would
  // differ widely: for three points of 0, 1e-4 and 1e-6 the linear mean gives about 75.3 dB, the
  // mean of the levels about -39.8.
  float sum = 0.0f;
  for (const ScanGridPointBeamformedData& point : scan.points) sum += point.meanPower;
  const double expected[] = {CoverageAreaLogger::Level(sum / static_cast<float>(scan.points.size())), 80.0, -259.3};
  for (size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(kNames[k]);
    const auto points = Points(kNames[k]);
    ASSERT_EQ(points.size(), 1u);
    // The expected array has three entries, so this guard keeps the index inside it, while the
    // band series are still checked for holding one point.
    if (k < 3) {
      EXPECT_NEAR(points.front().value, expected[k], 0.05);
    }
  }
  // The band sums the same 18 bins of every point: the same spread, 10 log10(18) higher.
  EXPECT_NEAR(Points(kNames[4]).front().value, 80.0 + 10.0 * std::log10(18.0), 0.05);
  // At 500 Hz per bin the band runs from bin 3 (1.5 kHz) to bin 20 (10 kHz), both included, which
  // makes 18. A sum of 18 zeros is still zero, so the minimum stays at the lower limit and does
  // not rise by 10 log10(18) as the maximum does.
  EXPECT_NEAR(Points(kNames[5]).front().value, -259.3, 0.05);

  // mdb_dump finds one record in each of the six series.
  ZQ_REQUIRE_TOOL("mdb_dump");
  const std::filesystem::path environment = mWorld.MetricsFolder() / "SpatialAudioScannerController.lmdb";
  for (const char* name : kNames) {
    // The -s option picks one named database within the environment. The names contain spaces and
    // brackets, so they must be quoted for the command line.
    const zqtest::CommandResult result =
        zqtest::RunForOutput("mdb_dump -s " + zqtest::Quoted(name) + " " + zqtest::Quoted(environment.string()));
    ASSERT_EQ(result.exitCode, 0) << name << ": " << result.output;
    const size_t start = result.output.find("HEADER=END\n");
    const size_t end = result.output.find("DATA=END");
    // Both markers must be found before the loop: a missing one would give npos, and the index
    // arithmetic would wrap or run past the text.
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    long lines = 0;
    // The 11 skips "HEADER=END" and its newline. After it mdb_dump prints a key line and a value
    // line per record, so one record gives two newlines and 2 / 2 = 1.
    for (size_t i = start + 11; i < end; ++i) lines += result.output[i] == '\n';
    EXPECT_EQ(lines / 2, 1) << name;
  }
}

TEST(CoverageAreaLoggerWithoutMetricsTest, DoesNothingAndSaysNothing) {
  ScannerWorld world(false);
  // The capture has to exist before the logger is built, or a message from the constructor would
  // be missed.
  ZqLogCapture log;
  const CoverageAreaLogger logger(
      std::make_shared<ScanGridBeamformedDataMovingAverage>(ZqTimeInterval::Seconds(1.0), 0.1f));
  EXPECT_FALSE(logger.IsLogging());
  EXPECT_EQ(log.Count("Unable to set up metrics logging"), 0u);
}

}  // namespace coverage_logger_test

}  // namespace coverage_area_logger_test
