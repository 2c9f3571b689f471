// The benchmark of a storage location: a synthetic recording written, read back and checked, its
// speeds stored beside it, and nothing left behind.
#include <core/storage/location/StorageLocationManager.h>

#include <gtest/gtest.h>

#include "storage/location/LocationTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// One call of the benchmark's callback, kept in order so that the whole course of a run can be
// checked afterwards.
struct Report {
  double progress;
  StorageLocationManager::StorageBenchmarkResult result;
};

bool LeftNoTestRecording(const std::filesystem::path& folder) {
  return !std::filesystem::exists(folder / StorageLocationManager::kBenchmarkFileName);
}

TEST(StorageBenchmarkTest, WritesReadsBackStoresTheSpeedsAndLeavesNoTestRecording) {
  // Has to be in place before the locations are built and has to outlive them, as they take the
  // platform's memory and storage manager from it.
  const ScopedFakeStorage platform(1ULL << 30);
  const StorageLocationManager locations;
  ZqTestTempFolder folder;
  std::vector<Report> reports;
  locations.BenchmarkPath(
      folder.Path(),
      [&](double progress, StorageLocationManager::StorageBenchmarkResult result) {
        reports.push_back({progress, result});
      },
      nullptr, true);
  EXPECT_TRUE(LeftNoTestRecording(folder.Path()));
  // Writing: one report per cycle, 0 to 0.499, then 0.5 after the close; no read speed yet.
  ASSERT_GT(reports.size(), 501u);
  for (int cycle = 0; cycle < 500; ++cycle) {
    // Report 0 has progress 0 and report 499 has 0.499. The comparison allows for rounding, as
    // these steps have no exact binary form.
    EXPECT_DOUBLE_EQ(reports[cycle].progress, cycle * 0.001) << cycle;
    EXPECT_EQ(reports[cycle].result.readSpeed, 0.0) << cycle;
  }
  EXPECT_EQ(reports[500].progress, 0.5);
  // Known once the writing is over. The reports of the read phase must all repeat exactly this
  // value.
  const double writeSpeed = reports[500].result.writeSpeed;
  EXPECT_GT(writeSpeed, 0.0);
  // Reading: 0.5 + 0.00025 per four audio blocks, never going back, then 1.0 with both speeds.
  for (size_t i = 501; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].progress, reports[i - 1].progress) << i;
    EXPECT_EQ(reports[i].result.writeSpeed, writeSpeed) << i;
    // Turns the progress back into a number of steps: 0.501 gives 4 and 1.0 gives 2000. It must be
    // whole within rounding before lround may be trusted, and then a multiple of four, so the
    // visible progress moves by 0.001 at a time.
    const double steps = (reports[i].progress - 0.5) / 0.00025;
    EXPECT_NEAR(steps, std::round(steps), 1e-6) << i;
    EXPECT_EQ(std::lround(steps) % 4, 0) << i;
  }
  EXPECT_EQ(reports.back().progress, 1.0);
  EXPECT_GT(reports.back().result.readSpeed, 0.0);
  // The last two reports both stand at 1.0: the reading reaches it first, and the closing report
  // repeats it.
  EXPECT_EQ(reports[reports.size() - 2].progress, 1.0) << "the blocks after the last audio block";

  const std::filesystem::path result = folder / StorageLocationManager::kBenchmarkResultFileName;
  ZQ_REQUIRE_TOOL("jq");
  // Exactly two keys, so a field added to the result file fails here.
  const auto checked = zqtest::Run("jq -e '(.writeBenchmark > 0) and (.readBenchmark > 0) and (keys | length == 2)' " +
                                   zqtest::Quoted(result.string()));
  EXPECT_EQ(checked.exitCode, 0) << checked.output << ZqTestTempFolder::ReadFile(result);
  const auto speeds =
      zqtest::Run("jq -r '\"\\(.writeBenchmark) \\(.readBenchmark)\"' " + zqtest::Quoted(result.string()));
  double storedWrite = 0.0, storedRead = 0.0;
  ASSERT_EQ(std::sscanf(speeds.output.c_str(), "%lf %lf", &storedWrite, &storedRead), 2) << speeds.output;
  // The stored number went through text and back, so it is compared with a relative tolerance and
  // not for equality.
  EXPECT_NEAR(storedWrite, writeSpeed, writeSpeed * 1e-9);
  EXPECT_NEAR(storedRead, reports.back().result.readSpeed, storedRead * 1e-9);
}

// Cleared during the write: no read phase, no final report, no result, nothing left.
TEST(StorageBenchmarkTest, AFlagClearedWhileWritingEndsTheRunAtOnce) {
  const ScopedFakeStorage platform(1ULL << 30);
  const StorageLocationManager locations;
  ZqTestTempFolder folder;
  bool keepRunning = true;
  std::vector<double> progress;
  locations.BenchmarkPath(
      folder.Path(),
      [&](double value, StorageLocationManager::StorageBenchmarkResult) {
        progress.push_back(value);
        // The callback runs within BenchmarkPath, so the flag is already cleared when the report
        // of cycle 100 returns (100 * 0.001 = 0.1). That report must be the last one.
        if (value >= 0.1) keepRunning = false;
      },
      &keepRunning, true);
  ASSERT_FALSE(progress.empty());
  EXPECT_NEAR(progress.back(), 0.1, 1e-12);
  EXPECT_TRUE(LeftNoTestRecording(folder.Path()));
  EXPECT_FALSE(std::filesystem::exists(folder / StorageLocationManager::kBenchmarkResultFileName));
  // Cleared during the read.
  keepRunning = true;
  // The list is emptied so that the check below sees this run only. The folder is the same as
  // before, so a result file left by either run would be found.
  progress.clear();
  locations.BenchmarkPath(
      folder.Path(),
      [&](double value, StorageLocationManager::StorageBenchmarkResult) {
        progress.push_back(value);
        // Writing ends at 0.5, so a value above 0.6 can only come from the read phase.
        if (value > 0.6) keepRunning = false;
      },
      &keepRunning, true);
  // A run that reached its end would have reported 1.0.
  EXPECT_LT(progress.back(), 1.0);
  EXPECT_TRUE(LeftNoTestRecording(folder.Path()));
  EXPECT_FALSE(std::filesystem::exists(folder / StorageLocationManager::kBenchmarkResultFileName));
}

TEST(StorageBenchmarkTest, AFolderThatCannotTakeTheRecordingFailsAndLeavesNothing) {
  const ScopedFakeStorage platform(1ULL << 30);
  const StorageLocationManager locations;
  ZqTestTempFolder folder;
  // An empty callback and no flag are allowed: the run then reports nothing and cannot be stopped
  // early.
  EXPECT_NE(ZqThrownText([&] { locations.BenchmarkPath(folder / "missing", {}, nullptr, true); }), kZqNothingThrown);
  // The benchmark must not create the folder it was asked to measure.
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
  // A disk too small for the 320 MB: the writer's error, and the partial recording removed.
  const auto skipped = ZqRunOnSmallDisk(16 * 1024 * 1024, [&](const std::filesystem::path& disk) {
    EXPECT_NE(ZqThrownText([&] { locations.BenchmarkPath(disk, {}, nullptr, true); }), kZqNothingThrown);
    // By then part of the recording had been written, so this shows that the cleanup also happens
    // when the writer throws.
    EXPECT_TRUE(LeftNoTestRecording(disk));
    EXPECT_FALSE(std::filesystem::exists(disk / StorageLocationManager::kBenchmarkResultFileName));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
