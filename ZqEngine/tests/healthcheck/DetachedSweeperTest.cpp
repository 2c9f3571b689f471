/*
 * Checks a sweep in two layers: the angles, focal points and block estimate, which need no source
 * and so pass a null one, and whole runs over the demo array. In a run, the sweeper's signals fill
 * a SweeperReports, the test waits on it, calls CancelSweep, and only then takes the reports'
 * mutex to read them. That order matters because the slots need the same mutex to deliver what
 * they report.
 */
#include <core/healthcheck/DetachedSweeper.h>

#include "HealthCheckTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using healthcheck_test::Deg;
using healthcheck_test::DemoArray;

std::shared_ptr<DetachedSweeper> Sweeper(std::shared_ptr<SeekableStreamGroupSource> source, int points,
                                         DetachedSweeper::EvaluatedDirection direction = DetachedSweeper::Horizontal,
                                         double seconds = 0.1) {
  // The id 7 comes back in the result and finished signals, where the run test looks for it. The
  // sweep ends at -89 and 89 degrees stay short of 90, where the tangent that places a focal point
  // has no finite value.
  return std::make_shared<DetachedSweeper>(7, std::move(source), ZqTimestamp(0.0), ZqTimestamp(seconds), 4, direction,
                                           Deg(0.0f), Deg(0.0f), points, Deg(-89.0f), Deg(89.0f));
}

// What a sweeper reported, for a test thread to wait on.
struct SweeperReports {
  explicit SweeperReports(DetachedSweeper& sweeper)
      : result(sweeper.ConnectToSweeperResultSignal(
            [this](std::vector<ZqAngle<float>> a, std::vector<float> l, DetachedSweeperId id) {
              // This slot wakes nobody, so a test waits for a finish or for progress, not for a
              // result.
              std::lock_guard<std::mutex> lock(mutex);
              angles = std::move(a);
              levels = std::move(l);
              resultId = id;
              ++results;
            })),
        finished(sweeper.ConnectToSweeperFinishedSignal([this](DetachedSweeperId id) {
          std::lock_guard<std::mutex> lock(mutex);
          finishedId = id;
          ++finishes;
          changed.notify_all();
        })),
        progress(sweeper.ConnectToSweeperProgressSignal([this](double p, std::string text, DetachedSweeperId) {
          std::lock_guard<std::mutex> lock(mutex);
          lastProgress = p;
          progressText = std::move(text);
          ++progressReports;
          changed.notify_all();
        })) {}

  // The predicate runs with the mutex held, so it may read the counters directly but must not lock
  // the mutex again. A timeout gives false, which the callers turn into a failed test instead of a
  // hang.
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, done);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ZqAngle<float>> angles;
  std::vector<float> levels;
  std::optional<DetachedSweeperId> resultId;
  std::optional<DetachedSweeperId> finishedId;
  int results = 0;
  int finishes = 0;
  int progressReports = 0;
  double lastProgress = 0.0;
  std::string progressText;
  // The connections come last because members are built in declaration order: a slot may run as
  // soon as it is connected and needs the mutex and the counters ready. They are also destroyed
  // first, before the data their slots write to.
  ZqScopedConnection result;
  ZqScopedConnection finished;
  ZqScopedConnection progress;
};

class DetachedSweeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  }

  // As a member it exists before SetUp writes the store and outlives the sweeper and array local
  // to the test body.
  ZqScopedXdgFolders folders;
};

TEST(DetachedSweeperGeometryTest, RefusesFewerThanOnePoint) {
  for (int points : {0, -1}) {
    EXPECT_EQ(ZqErrorText([&] { Sweeper(nullptr, points); }),
              "void DetachedSweeper::Init(): Sweeper needs 1 or more points. (was <= 0)")
        << points;
  }
}

TEST(DetachedSweeperGeometryTest, SweepAnglesAreEvenInTheSineAndFocalPointsLieInTheirPlane) {
  const auto horizontal = Sweeper(nullptr, 179);
  const auto vertical = Sweeper(nullptr, 179, DetachedSweeper::Vertical);
  EXPECT_EQ(horizontal->GetDistance(), 1000.0f);
  EXPECT_NEAR(horizontal->SweepAngle(0).Deg(), -89.0f, 1e-3f);
  EXPECT_NEAR(horizontal->SweepAngle(178).Deg(), 89.0f, 1e-3f);
  EXPECT_NEAR(horizontal->SweepAngle(89).Deg(), 0.0f, 1e-4f);
  // 2 * sin(89 degrees) / 178 is about 0.01123. The 179 points leave 178 intervals, which puts
  // index 89 exactly at the centre.
  const float step = (std::sin(Deg(89.0f).Rad()) - std::sin(Deg(-89.0f).Rad())) / 178.0f;
  for (int i = 1; i < 179; ++i) {
    EXPECT_NEAR(std::sin(horizontal->SweepAngle(i).Rad()) - std::sin(horizontal->SweepAngle(i - 1).Rad()), step, 1e-5f)
        << i;
  }
  // Even steps in the sine are wider steps in angle towards the ends: 0.64 degrees at the centre.
  EXPECT_NEAR(horizontal->SweepAngle(90).Deg() - horizontal->SweepAngle(89).Deg(), 0.644f, 1e-3f);
  // The last step runs from about 81.3 to 89 degrees, some 7.7 degrees against 0.64 at the centre.
  EXPECT_GT(horizontal->SweepAngle(178).Deg() - horizontal->SweepAngle(177).Deg(),
            horizontal->SweepAngle(90).Deg() - horizontal->SweepAngle(89).Deg());
  for (int i : {0, 30, 89, 150, 178}) {
    const ZqAngle<float> angle = horizontal->SweepAngle(i);
    const float across = 1000.0f * std::tan(angle.Rad());
    const ZqPoint3<float> h = horizontal->FocalPointFor(angle);
    const ZqPoint3<float> v = vertical->FocalPointFor(angle);
    // The tolerance grows with the distance: at 89 degrees the point lies about 57290 across,
    // which allows some 0.57, while at the centre only the fixed 1e-3 remains.
    EXPECT_NEAR(h.x, across, std::abs(across) * 1e-5f + 1e-3f) << i;
    EXPECT_EQ(h.y, 0.0f);
    EXPECT_EQ(h.z, 1000.0f);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_NEAR(v.y, across, std::abs(across) * 1e-5f + 1e-3f) << i;
    EXPECT_EQ(v.z, 1000.0f);
  }
  // An offset moves the line: y for Horizontal, x for Vertical.
  const DetachedSweeper offset(1, nullptr, ZqTimestamp(0.0), ZqTimestamp(0.1), 4, DetachedSweeper::Horizontal,
                               Deg(10.0f), Deg(45.0f), 3, Deg(-10.0f), Deg(10.0f));
  // 1000 * tan(45 degrees) is 1000, so the second offset angle sets y here. The first, 10 degrees,
  // would give about 176 and must not show up in x.
  EXPECT_NEAR(offset.FocalPointFor(Deg(0.0f)).y, 1000.0f, 1e-2f);
  EXPECT_EQ(offset.FocalPointFor(Deg(0.0f)).x, 0.0f);
  // One point steers to the start angle.
  EXPECT_EQ(Sweeper(nullptr, 1)->SweepAngle(0).Deg(), -89.0f);
}

TEST(DetachedSweeperGeometryTest, ExpectsTheBlocksOfAllBeamsOverTheRange) {
  // 4800 samples times 3 beams is 14400, and 14400 / 1024 = 14.06 gives 14. The division comes
  // after summing the beams: whole blocks per beam would give 12 or 15. The second case, 789390 /
  // 256 = 3083.55, shows that the fraction is dropped, not rounded.
  EXPECT_EQ(DetachedSweeper::EstimateBlocks(48000.0, 3, ZqTimestamp(0.0), ZqTimestamp(0.1), 1024), 14);
  EXPECT_EQ(
      DetachedSweeper::EstimateBlocks(44100.0, 179, ZqTimestamp(0.0), ZqTimestamp(static_cast<double>(0.1f)), 256),
      3083);
}

TEST_F(DetachedSweeperTest, CancelBeforeTheRunReturnsAtOnceAndEmitsNothing) {
  const DemoArray demo(0.05);
  const auto sweeper = Sweeper(demo.source, 5);
  SweeperReports reports(*sweeper);
  sweeper->CancelSweep();
  std::lock_guard<std::mutex> lock(reports.mutex);
  EXPECT_EQ(reports.finishes, 0);
  EXPECT_EQ(reports.results, 0);
  EXPECT_EQ(reports.progressReports, 0);
}

TEST_F(DetachedSweeperTest, TheDemoArraysResponseToEqualSignalsPeaksStraightAhead) {
  const DemoArray demo;
  for (const auto direction : {DetachedSweeper::Horizontal, DetachedSweeper::Vertical}) {
    const auto sweeper = Sweeper(demo.source, 31, direction);
    SweeperReports reports(*sweeper);
    sweeper->RunSweep({});
    ASSERT_TRUE(reports.WaitFor([&] { return reports.finishes == 1; }));
    sweeper->CancelSweep();
    // Read before the reports' lock: the progress slot takes that lock under the sweeper's own.
    const int32_t expectedBlocks = sweeper->GetExpectedBlocks();
    std::lock_guard<std::mutex> lock(reports.mutex);
    ASSERT_EQ(reports.results, 1);
    EXPECT_EQ(reports.resultId, 7u);
    EXPECT_EQ(reports.finishedId, 7u);
    ASSERT_EQ(reports.levels.size(), 31u);
    ASSERT_EQ(reports.angles.size(), 31u);
    size_t loudest = 0;
    for (size_t i = 0; i < reports.levels.size(); ++i) {
      EXPECT_TRUE(std::isfinite(reports.levels[i])) << i;
      if (reports.levels[i] > reports.levels[loudest]) loudest = i;
    }
    // Of 31 points, index 15 is the middle one, at 0 degrees. Every microphone carries the same
    // noise, so the signals add up in phase only straight ahead.
    EXPECT_EQ(loudest, 15u) << direction;
    EXPECT_NEAR(reports.angles[15].Deg(), 0.0f, 1e-4f);
    EXPECT_GT(reports.levels[15], 4.0f * reports.levels[0]);
    EXPECT_EQ(reports.progressText, "processing...");
    EXPECT_GT(reports.progressReports, 0);
    // The estimate from the first block: 31 beams over 0.1 s of 256-sample blocks at 44.1 kHz.
    EXPECT_EQ(expectedBlocks, DetachedSweeper::EstimateBlocks(44100.0, 31, ZqTimestamp(0.0), ZqTimestamp(0.1), 256));
  }
}

TEST_F(DetachedSweeperTest, CancellingDuringTheRunEmitsFinishedAndNoResult) {
  const DemoArray demo(1.0);
  // A second of data and 61 beams make over 10000 blocks, so the first progress report comes long
  // before the end and the cancel lands in mid-run.
  const auto sweeper = Sweeper(demo.source, 61, DetachedSweeper::Horizontal, 1.0);
  SweeperReports reports(*sweeper);
  sweeper->RunSweep({});
  ASSERT_TRUE(reports.WaitFor([&] { return reports.progressReports > 0; }));
  sweeper->CancelSweep();
  // There is no wait after the cancel: the test expects the finished signal to have been delivered
  // by the time CancelSweep returns.
  std::lock_guard<std::mutex> lock(reports.mutex);
  EXPECT_EQ(reports.finishes, 1);
  EXPECT_EQ(reports.results, 0);
}

// A failure on the sweeper thread ends the run: finished without a result, and a later cancel
// returns.
TEST_F(DetachedSweeperTest, AListOfConfigurationsThatDoesNotMatchTheGroupsEndsTheRun) {
  const DemoArray demo(0.05);
  const auto sweeper = Sweeper(demo.source, 5);
  SweeperReports reports(*sweeper);
  // Two configurations face the single group of the demo array, whereas the empty list in the
  // other runs is accepted.
  sweeper->RunSweep({demo.Configuration(), demo.Configuration()});
  ASSERT_TRUE(reports.WaitFor([&] { return reports.finishes == 1; }));
  sweeper->CancelSweep();
  std::lock_guard<std::mutex> lock(reports.mutex);
  EXPECT_EQ(reports.results, 0);
}

}  // namespace
