/*
 * Checks the rating of an array's health from how much wider the main lobe and how much higher the
 * side lobes become when disabled microphones are left out. The first tests feed hand-made numbers
 * to the rating, the listing and the two measurements. The later ones run the calculator on a demo
 * array: each evaluation compares a sweep with all microphones to one without the disabled ones,
 * and the results arrive through signals. A recorder collects these signals under a mutex, so it
 * has to be connected before the calculation starts, and tests wait for the finished signal before
 * they read it.
 */
#include <core/healthcheck/ArrayHealthCalculator.h>
#include <core/healthcheck/ArrayHealthIndicator.h>

#include "HealthCheckTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using healthcheck_test::Deg;
using healthcheck_test::DemoArray;

// Stands for a value that could not be measured: as a rise it must rate Bad, and as sweep levels
// it must end the check.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The rating needs just the widening and the rise, so the band and the sweeps have defaults. The
// direction is fixed to Vertical, which the listing shows as 1.
std::shared_ptr<ArrayHealthIndicatorInstance> Instance(float wideningDeg, float riseDb,
                                                       ArrayHealthFrequencyBand band = {500.0f, 1500.0f},
                                                       std::vector<ZqAngle<float>> angles = {},
                                                       std::vector<float> all = {}, std::vector<float> off = {}) {
  return std::make_shared<ArrayHealthIndicatorInstance>(band, DetachedSweeper::Vertical, Deg(wideningDeg), riseDb,
                                                        std::move(angles), std::move(all), std::move(off));
}

// The limits are exclusive: a widening above 3 degrees or a rise above 4.5 dB is Warn, above 4
// degrees or 6 dB is Bad. The worse of the two decides. Negative values, where the array got
// better, are Good, and a rise that is not a number is Bad, so a failed measurement cannot pass as
// healthy.
TEST(ArrayHealthIndicatorTest, RatesAnEvaluationByItsWideningAndRise) {
  struct Case {
    float wideningDeg;
    float riseDb;
    ArrayHealthClassification expected;
  };
  const Case cases[] = {
      {4.0f, 0.0f, ArrayHealthClassification::Warn},   {4.01f, 0.0f, ArrayHealthClassification::Bad},
      {3.0f, 4.5f, ArrayHealthClassification::Good},   {0.0f, 6.0f, ArrayHealthClassification::Warn},
      {0.0f, 6.01f, ArrayHealthClassification::Bad},   {0.0f, kNaN, ArrayHealthClassification::Bad},
      {3.01f, 0.0f, ArrayHealthClassification::Warn},  {0.0f, 4.51f, ArrayHealthClassification::Warn},
      {-5.0f, -9.0f, ArrayHealthClassification::Good}, {0.0f, 0.0f, ArrayHealthClassification::Good},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Instance(c.wideningDeg, c.riseDb)->GetArrayHealthClassification(), c.expected)
        << c.wideningDeg << " deg, " << c.riseDb << " dB";
  }
}

TEST(ArrayHealthIndicatorTest, TheArrayTakesItsWorstEvaluation) {
  ArrayHealthIndicator indicator("A-1");
  // Without results the rating starts at Good, so it does not show by itself that a check was run.
  EXPECT_EQ(indicator.GetArrayHealthClassification(), ArrayHealthClassification::Good);
  indicator.AddResult(0, Instance(0.0f, 0.0f));
  indicator.AddResult(1, Instance(3.5f, 0.0f));
  indicator.AddResult(2, Instance(0.0f, 0.0f));
  EXPECT_EQ(indicator.GetArrayHealthClassification(), ArrayHealthClassification::Warn);
  indicator.AddResult(3, Instance(0.0f, 7.0f));
  EXPECT_EQ(indicator.GetArrayHealthClassification(), ArrayHealthClassification::Bad);
  // The same identifier again keeps only the second instance.
  indicator.AddResult(3, Instance(0.0f, 0.0f));
  // Five additions under four different identifiers leave four entries.
  EXPECT_EQ(indicator.GetArrayHealthResultsMap().size(), 4u);
  // The rating follows the current entries and does not remember the Bad one that was replaced;
  // identifier 1 with 3.5 degrees now is the worst.
  EXPECT_EQ(indicator.GetArrayHealthClassification(), ArrayHealthClassification::Warn);
  EXPECT_EQ(indicator.GetArraySerialNumber(), "A-1");
  EXPECT_EQ(ToString(ArrayHealthClassification::Good), "GOOD");
  EXPECT_EQ(ToString(ArrayHealthClassification::Bad), "BAD");
  EXPECT_EQ(ToString(ArrayHealthClassification::Warn), "WARN");
}

TEST(ArrayHealthIndicatorTest, ListsEveryEvaluationWithItsSweepsAsJqReadsThem) {
  // An indicator without results still lists both keys, with an empty array and GOOD. This part
  // does not need jq and stands before the check for it.
  ArrayHealthIndicator empty("A-1");
  EXPECT_EQ(ZqValue(empty.AsList()).ToJson(false),
            R"({"ArrayHealthIndicatorInstances":[],"ArrayHealthClassification":"GOOD"})");

  ArrayHealthIndicator indicator("A-1");
  // Identifier 4 is added before 2 on purpose of the order: the listing goes by identifier, so
  // entry 0 in the filter below is the band up to 2250 and entry 1 the band up to 1500.
  indicator.AddResult(4, Instance(1.5f, 0.25f, {500.0f, 1500.0f}, {Deg(-30.0f), Deg(0.0f), Deg(30.0f)},
                                  {1.0f, 4.0f, 2.0f}, {0.5f, 3.0f, 1.0f}));
  indicator.AddResult(2, Instance(3.5f, 0.0f, {1750.0f, 2250.0f}, {Deg(0.0f)}, {1.0f}, {1.0f}));
  ZQ_REQUIRE_TOOL("jq");
  ZqTestTempFolder folder;
  const auto file = folder / "health.json";
  ZqTestTempFolder::WriteFile(file, ZqValue(indicator.AsList()).ToJson(true));
  // keys_unsorted keeps the order of the file, so the order of the keys is tested too, and unique
  // leaves one key list only if both entries have the same. Angles are compared with a tolerance
  // or rounded, while levels such as 0.25 and 0.5 are exact in binary and compared directly.
  const std::string filter =
      R"((keys_unsorted == ["ArrayHealthIndicatorInstances", "ArrayHealthClassification"]) and
         (.ArrayHealthClassification == "WARN") and
         ([.ArrayHealthIndicatorInstances[] | keys_unsorted] | unique == [["UpperCutoffFrequency",
           "LowerCutoffFrequency", "EvaluatedDirection", "MainlobeWidthIncreaseInDegrees",
           "SidelobeLevelIncreaseInDb", "SweepAnglesInDegrees", "SweepWithAllMicrophones",
           "SweepWithDisabledMicrophones"]]) and
         (.ArrayHealthIndicatorInstances[0].UpperCutoffFrequency == 2250) and
         (.ArrayHealthIndicatorInstances[1].UpperCutoffFrequency == 1500) and
         (.ArrayHealthIndicatorInstances[1].LowerCutoffFrequency == 500) and
         (.ArrayHealthIndicatorInstances[1].EvaluatedDirection == 1) and
         (.ArrayHealthIndicatorInstances[1].MainlobeWidthIncreaseInDegrees - 1.5 | fabs < 1e-4) and
         (.ArrayHealthIndicatorInstances[1].SidelobeLevelIncreaseInDb == 0.25) and
         (.ArrayHealthIndicatorInstances[1].SweepAnglesInDegrees | map(round) == [-30, 0, 30]) and
         (.ArrayHealthIndicatorInstances[1].SweepWithAllMicrophones == [1, 4, 2]) and
         (.ArrayHealthIndicatorInstances[1].SweepWithDisabledMicrophones == [0.5, 3, 1]))";
  // With -e jq exits with 0 only when the last result is neither false nor null, so the exit code
  // carries the outcome of the whole filter.
  const auto run = zqtest::Run("jq -e " + zqtest::Quoted(filter) + " " + zqtest::Quoted(file.string()));
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

// Both measurements work on power levels, converted by 10 * log10, and on angles in rising order
// with the main lobe at the middle index.
TEST(ArrayHealthMeasurementTest, TheMainLobeEndsAtTheFirstPointsMoreThanSixDecibelsDown) {
  const std::vector<ZqAngle<float>> angles = {Deg(-60.0f), Deg(-40.0f), Deg(-20.0f), Deg(0.0f),
                                              Deg(20.0f),  Deg(40.0f),  Deg(60.0f)};
  // 0 dB at the centre; -6 dB exactly is not yet outside.
  const float sixDown = std::pow(10.0f, -0.6f);
  struct Case {
    std::vector<float> levels;
    float widthDeg;
  };
  // Going outwards from the centre, 0.5 is 3 dB down and still inside, 0.1 is 10 dB down and ends
  // the lobe, so the first row spans -40 to 40 degrees. In the third row the left edge is at -20,
  // where 0.2 is 7 dB down, and the missing right edge gives 0 - (-20) = 20. The last row has no
  // edge at all and yields 0.
  const Case cases[] = {
      {{0.01f, 0.1f, 0.5f, 1.0f, 0.5f, 0.1f, 0.01f}, 80.0f},
      {{0.01f, 0.1f, sixDown, 1.0f, sixDown, 0.1f, 0.01f}, 80.0f},
      {{0.01f, 0.2f, 0.2f, 1.0f, 0.9f, 0.9f, 0.9f}, 20.0f},  // no right edge: right counts as 0
      {{0.9f, 0.9f, 0.9f, 1.0f, 0.9f, 0.9f, 0.9f}, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ArrayHealthCalculatorInstance::CalcMainlobeWidth(angles, c.levels).Deg(), c.widthDeg, 1e-3f);
  }
  // Two points are too few for a centre with both sides, and the result is NaN, not a width of 0
  // that would look like a real one.
  EXPECT_TRUE(std::isnan(ArrayHealthCalculatorInstance::CalcMainlobeWidth({Deg(0.0f), Deg(1.0f)}, {1.0f, 1.0f}).Rad()));
  // The side-lobe level: mean dB beyond +-50 degrees, averaged over the two sides.
  const std::vector<float> levels = {0.01f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.1f};
  // Only the outer points count: 0.01 at -60 degrees is -20 dB and 0.1 at 60 degrees is -10 dB, so
  // the mean is -15 dB. The centre is at 0 dB, and the points at 40 degrees lie inside the limit.
  EXPECT_NEAR(ArrayHealthCalculatorInstance::CalcSidelobeLevel(angles, levels), -15.0f, 1e-4f);
  // The left side ends at -40 degrees and has no point beyond -50. One side alone does not make a
  // level, so the result is NaN.
  const std::vector<ZqAngle<float>> narrow = {Deg(-40.0f), Deg(0.0f), Deg(60.0f)};
  EXPECT_TRUE(std::isnan(ArrayHealthCalculatorInstance::CalcSidelobeLevel(narrow, {1.0f, 1.0f, 1.0f})));
  EXPECT_TRUE(std::isnan(ArrayHealthCalculatorInstance::CalcSidelobeLevel({Deg(60.0f)}, {1.0f})));
}

// The map is created with the identifiers 0 and 1, and its mean is (0.5 + 0.25) / 2 = 0.375.
// Setting an unknown identifier throws and does not add an entry, which would shift the mean. The
// message is the wording of the standard library's map::at, so it depends on the library in use.
TEST(ArrayHealthMeasurementTest, ProgressOfAnUnknownParticipantIsRefused) {
  ProgressMap map(2);
  map.Set(0, 0.5);
  map.Set(1, 0.25);
  EXPECT_DOUBLE_EQ(map.Mean(), 0.375);
  EXPECT_EQ(ZqErrorText([&] { map.Set(2, 1.0); }), "map::at:  key not found");
}

// What a calculator reported, in order.
struct CalculatorReports {
  // Connects to the four signals. The slots capture this, so the object has to stay in place while
  // connected. Tests create it after the calculator, so that it is destroyed first, and before
  // CalculateArrayHealth(), so that no early report is missed.
  explicit CalculatorReports(ArrayHealthCalculator& calculator) {
    connections.push_back(
        ZqScopedConnection::Create(calculator.GetProgressSignal().connect([this](double p, std::string text) {
          std::lock_guard<std::mutex> lock(mutex);
          // The event is built before the text is moved into progress on the next line; the other
          // way round it would be empty.
          events.push_back("progress " + text);
          progress.emplace_back(p, std::move(text));
        })));
    connections.push_back(ZqScopedConnection::Create(
        calculator.GetArrayHealthCalculatorResultSignal().connect([this](std::shared_ptr<ArrayHealthIndicator> r) {
          std::lock_guard<std::mutex> lock(mutex);
          events.push_back("result");
          result = std::move(r);
        })));
    connections.push_back(
        ZqScopedConnection::Create(calculator.GetArrayHealthCalculatorFinishedSignal().connect([this] {
          std::lock_guard<std::mutex> lock(mutex);
          events.push_back("finished");
          // Counted, not just flagged, so that a test can require exactly one finished signal.
          ++finishes;
          changed.notify_all();
        })));
    // Sweeps are counted apart from the events, because their number and timing would otherwise
    // disturb the checks on the order of the last events.
    connections.push_back(ZqScopedConnection::Create(calculator.GetSweepFinishedSignal().connect(
        [this](std::vector<ZqAngle<float>>, std::vector<float>, unsigned long, unsigned long) {
          std::lock_guard<std::mutex> lock(mutex);
          ++sweeps;
        })));
  }

  // Returns at once when the finished signal came before the call, and false when the time runs
  // out. The count is never set back, so one recorder serves one run.
  bool WaitForFinished(std::chrono::seconds timeout = std::chrono::seconds(180)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return finishes > 0; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<double, std::string>> progress;
  std::vector<std::string> events;
  std::shared_ptr<ArrayHealthIndicator> result;
  int finishes = 0;
  int sweeps = 0;
  // Declared last and therefore destroyed first: the slots are disconnected while the mutex and
  // the lists they write to still exist.
  std::vector<ZqScopedConnection> connections;
};

class ArrayHealthCalculatorTest : public ::testing::Test {
 protected:
  // Runs before each test body, as the demo array depends on the store being written.
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  }

  // As a member it is constructed before SetUp() and destroyed after the locals of the test body,
  // so it spans the life of the demo array and the calculator.
  ZqScopedXdgFolders folders;
};

// Four bands in two directions make eight evaluations. They are made direction by direction, so
// the identifier is the direction's index times four plus the band's index.
TEST_F(ArrayHealthCalculatorTest, TheDefaultCheckHasEightEvaluationsByDirectionThenBand) {
  const DemoArray demo;
  ArrayHealthCalculator calculator("D-1", demo.live, ArrayHealthCalculator::GetDefaultFrequencyBands(),
                                   ArrayHealthCalculator::GetDefaultEvaluatedDirections());
  const auto bands = ArrayHealthCalculator::GetDefaultFrequencyBands();
  ASSERT_EQ(bands.size(), 4u);
  // The band is 333.3 wide and centred on 3000.
  EXPECT_EQ(bands[2].lowerCutoffFrequency, 2833.35f);
  EXPECT_EQ(bands[2].upperCutoffFrequency, 3166.65f);
  const auto& instances = calculator.GetInstances();
  ASSERT_EQ(instances.size(), 8u);
  for (size_t i = 0; i < instances.size(); ++i) {
    EXPECT_EQ(instances[i]->GetId(), i);
    EXPECT_EQ(instances[i]->GetDirection(), i < 4 ? DetachedSweeper::Horizontal : DetachedSweeper::Vertical) << i;
    // The bands repeat for the second direction: evaluation 5 is Vertical with band 5 % 4 = 1.
    EXPECT_EQ(instances[i]->GetFrequencyBand().upperCutoffFrequency, bands[i % 4].upperCutoffFrequency) << i;
  }
  // Cancelling before the start does nothing.
  calculator.CancelCalculation();
  // The evaluations are kept here, unlike after cancelling a running check, which clears them.
  EXPECT_EQ(calculator.GetInstances().size(), 8u);
  // Without bands no evaluation is made.
  ArrayHealthCalculator none("D-1", demo.live, {}, ArrayHealthCalculator::GetDefaultEvaluatedDirections());
  EXPECT_TRUE(none.GetInstances().empty());
}

// With nothing disabled, both sweeps of an evaluation use the same microphones and must agree
// exactly.
TEST_F(ArrayHealthCalculatorTest, AnArrayWithoutDisabledMicrophonesIsGoodAndTheReportsComeInOrder) {
  const DemoArray demo;
  ArrayHealthCalculator calculator("D-1", demo.live, {ArrayHealthCalculator::GetDefaultFrequencyBands()[0]},
                                   ArrayHealthCalculator::GetDefaultEvaluatedDirections());
  CalculatorReports reports(calculator);
  calculator.CalculateArrayHealth();
  ASSERT_TRUE(reports.WaitForFinished());
  // The slots write under this mutex, so the test holds it while it reads the recorder.
  std::lock_guard<std::mutex> lock(reports.mutex);
  ASSERT_NE(reports.result, nullptr);
  EXPECT_EQ(reports.result->GetArraySerialNumber(), "D-1");
  EXPECT_EQ(reports.result->GetArrayHealthClassification(), ArrayHealthClassification::Good);
  ASSERT_EQ(reports.result->GetArrayHealthResultsMap().size(), 2u);
  for (const auto& [id, instance] : reports.result->GetArrayHealthResultsMap()) {
    // Compared with exactly 0 and no tolerance: equal sweeps give equal measurements, and their
    // difference has no rounding error.
    EXPECT_EQ(instance->GetMainlobeWidthIncrease().Deg(), 0.0f) << id;
    EXPECT_EQ(instance->GetSidelobeLevelIncrease(), 0.0f) << id;
    // An odd number of points gives the sweep a true middle, index 89, with 89 points on each
    // side.
    EXPECT_EQ(instance->GetSweepAngles().size(), 179u);
    EXPECT_EQ(instance->GetSweepWithAllMicrophones(), instance->GetSweepWithDisabledMicrophones()) << id;
  }
  // One band in two directions is two evaluations, each with one sweep of all microphones and one
  // without the disabled ones.
  EXPECT_EQ(reports.sweeps, 4);
  // Initialising, evaluating, the result, then "Finished" at 1.0 once and the finished signal.
  ASSERT_GE(reports.events.size(), 4u);
  EXPECT_EQ(reports.events.front(), "progress Initalizing calculation...");
  EXPECT_EQ(reports.events[reports.events.size() - 3], "result");
  EXPECT_EQ(reports.events[reports.events.size() - 2], "progress Finished");
  EXPECT_EQ(reports.events.back(), "finished");
  EXPECT_EQ(reports.progress.back().first, 1.0);
  bool evaluating = false;
  int finishedReports = 0;
  // Progress texts may be empty, but no text outside the known ones is allowed. How many reports
  // come in between depends on the run, so only "Finished" is counted.
  for (const auto& [value, text] : reports.progress) {
    evaluating = evaluating || text == "Evaluating array health...";
    finishedReports += text == "Finished";
    EXPECT_TRUE(text.empty() || text == "Initalizing calculation..." || text == "Evaluating array health..." ||
                text == "Finished")
        << text;
  }
  EXPECT_TRUE(evaluating);
  EXPECT_EQ(finishedReports, 1);
}

// numpy, given the listed sweeps, finds the same widening and rise.
void CrossCheckWithNumpy(const ArrayHealthIndicator& indicator) {
  // Recomputes the two increases in another language from the listed sweeps, so an error in the
  // calculator's measurement or in the listing shows as a mismatch.
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  ZqTestTempFolder folder;
  const auto file = folder / "health.json";
  ZqTestTempFolder::WriteFile(file, ZqValue(indicator.AsList()).ToJson(false));
  // The script walks outwards from the middle to the first point more than 6 dB down and takes 0
  // when there is none, as the calculator does. Levels are raised to at least the smallest normal
  // float so that the logarithm of 0 stays finite. The margin of 1e-4 degrees keeps points at 50
  // degrees in when their conversion is slightly off.
  const std::string script = R"(
import json, sys
import numpy as np
def width(a, l):
    n = len(a); mid = n // 2; db = 10 * np.log10(np.maximum(l, 1.1754944e-38)); peak = db[mid]
    right = next((a[j] for j in range(mid + 1, n) if peak - db[j] > 6.0), 0.0)
    left = next((a[j] for j in range(mid - 1, -1, -1) if peak - db[j] > 6.0), 0.0)
    return right - left
def sidelobe(a, l):
    db = 10 * np.log10(np.maximum(l, 1.1754944e-38)); mid = len(a) // 2
    right = [db[j] for j in range(len(a) - 1, mid, -1) if a[j] >= 50.0 - 1e-4]
    left = [db[j] for j in range(0, mid) if a[j] <= -50.0 + 1e-4]
    return (np.mean(right) + np.mean(left)) / 2 - db[mid]
for e in json.load(open(sys.argv[1]))["ArrayHealthIndicatorInstances"]:
    a = np.array(e["SweepAnglesInDegrees"]); all = np.array(e["SweepWithAllMicrophones"])
    off = np.array(e["SweepWithDisabledMicrophones"])
    w = width(a, off) - width(a, all); s = sidelobe(a, off) - sidelobe(a, all)
    if abs(w - e["MainlobeWidthIncreaseInDegrees"]) > 1e-3 or abs(s - e["SidelobeLevelIncreaseInDb"]) > 1e-2:
        print("numpy", w, s, "listed", e["MainlobeWidthIncreaseInDegrees"], e["SidelobeLevelIncreaseInDb"])
        sys.exit(1)
)";
  ZqTestTempFolder::WriteFile(folder / "check.py", script);
  const auto run = zqtest::Run("/usr/bin/python3 " + zqtest::Quoted((folder / "check.py").string()) + " " +
                               zqtest::Quoted(file.string()));
  // The script prints both sets of numbers before it exits with 1, so the output tells which
  // increase differs.
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

// Leaving out one side makes the array narrower in the horizontal direction, and a narrower array
// has a wider main lobe; this is why just that direction is evaluated.
TEST_F(ArrayHealthCalculatorTest, AThirdOfOneSideAutoDisabledWidensTheMainLobe) {
  const DemoArray demo;
  const auto third = demo.LeftThird();
  ASSERT_EQ(third.size(), 21u);
  // Set on the live configuration before the calculator is created, so that the check starts with
  // these microphones disabled.
  demo.Configuration()->SetAutoDisabledMicrophones(third);
  ArrayHealthCalculator calculator("D-1", demo.live, {ArrayHealthCalculator::GetDefaultFrequencyBands()[0]},
                                   {DetachedSweeper::Horizontal});
  CalculatorReports reports(calculator);
  calculator.CalculateArrayHealth();
  ASSERT_TRUE(reports.WaitForFinished());
  std::lock_guard<std::mutex> lock(reports.mutex);
  ASSERT_NE(reports.result, nullptr);
  const auto& results = reports.result->GetArrayHealthResultsMap();
  ASSERT_EQ(results.size(), 1u);
  // The single evaluation has the identifier 0.
  const auto& instance = results.at(0);
  // More than 3 degrees is past the limit for Good, so the rating in the next check follows from
  // this one whatever the side lobes do.
  EXPECT_GT(instance->GetMainlobeWidthIncrease().Deg(), 3.0f);
  EXPECT_NE(reports.result->GetArrayHealthClassification(), ArrayHealthClassification::Good);
  EXPECT_NE(instance->GetSweepWithAllMicrophones(), instance->GetSweepWithDisabledMicrophones());
  // The live configuration is only read.
  EXPECT_EQ(demo.Configuration()->GetAutoDisabledMicrophones(), third);
  CrossCheckWithNumpy(*reports.result);
}

// Uses all eight evaluations, so that the check still has work left when it is cancelled.
TEST_F(ArrayHealthCalculatorTest, CancellingDuringTheCheckStopsEverySignal) {
  const DemoArray demo;
  ArrayHealthCalculator calculator("D-1", demo.live, ArrayHealthCalculator::GetDefaultFrequencyBands(),
                                   ArrayHealthCalculator::GetDefaultEvaluatedDirections());
  CalculatorReports reports(calculator);
  calculator.CalculateArrayHealth();
  // Waits for the first report, since cancelling before the start does nothing and would not test
  // a running check.
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(reports.mutex);
    return !reports.progress.empty();
  }));
  // Called without holding the recorder's mutex. The call joins the sweeper threads, and a thread
  // waiting for that mutex in a slot would never end.
  calculator.CancelCalculation();
  EXPECT_TRUE(calculator.GetInstances().empty());
  size_t seen = 0;
  {
    // The inner block releases the lock at its end; std::mutex must not be locked twice by one
    // thread, and the test locks it again below.
    std::lock_guard<std::mutex> lock(reports.mutex);
    seen = reports.events.size();
    EXPECT_EQ(reports.finishes, 0);
    EXPECT_EQ(reports.result, nullptr);
  }
  // Every sweeper thread has been joined: nothing can arrive any more.
  std::lock_guard<std::mutex> lock(reports.mutex);
  EXPECT_EQ(reports.events.size(), seen);
}

// A sweep whose levels are not numbers ends the check: "Failed: " with the reason, then finished,
// no result.
TEST_F(ArrayHealthCalculatorTest, ASweepWithoutNumbersEndsTheCheckAsFailed) {
  const DemoArray demo;
  ArrayHealthCalculator calculator("D-1", demo.live, {ArrayHealthCalculator::GetDefaultFrequencyBands()[0]},
                                   ArrayHealthCalculator::GetDefaultEvaluatedDirections());
  CalculatorReports reports(calculator);
  calculator.CalculateArrayHealth();
  // Hands the first evaluation a finished sweep directly, while the real ones are under way. The
  // three angles are in order, so it is the levels that end the check.
  calculator.GetInstances()[0]->SweeperResultFinished({Deg(-1.0f), Deg(0.0f), Deg(1.0f)}, {kNaN, kNaN, kNaN}, 0);
  ASSERT_TRUE(reports.WaitForFinished());
  std::lock_guard<std::mutex> lock(reports.mutex);
  EXPECT_EQ(reports.result, nullptr);
  ASSERT_GE(reports.events.size(), 2u);
  EXPECT_EQ(reports.events.back(), "finished");
  EXPECT_EQ(reports.progress.back().second, "Failed: the levels of sweep 0 are not numbers");
  // The real sweeps of both evaluations were started too, yet the end is reported once.
  EXPECT_EQ(reports.finishes, 1);
  // An evaluation knows the sweeps 0 and 1, so 2 is the first identifier it refuses. The
  // evaluations are still there after a failure, so the call can be made.
  EXPECT_EQ(ZqErrorText([&] { calculator.GetInstances()[0]->SweeperResultFinished({}, {}, 2); }),
            "void ArrayHealthCalculatorInstance::SweeperResultFinished(std::vector<ZqAnglef>, std::vector<float>, "
            "DetachedSweeperId): Unknown sweeper with id (2)");
}

}  // namespace
