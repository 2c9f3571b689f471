// The time ruler: the step for the zoom, minor and major ticks, labels in UTC, local and
// elapsed time (checked against python3's datetime), and the refused empty window.
#include <shell/timeline/ZQLTimeRuler.h>

#include "TimelineTestApplication.h"

#include "support/ZqErrorText.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace zqltime_ruler_test {

namespace {

// Lays out ticks for chosen time windows on a ruler 1000 points wide and checks their spacing,
// positions and labels. A total range is set first; setStartSelection then narrows it to a window
// given as fractions of that range. The window length decides the points per second, these pick a
// step index, and a tick that also falls on the next coarser step is major and carries a label.
// The presentation decides whether ticks count from the epoch or from the start of the recording.
constexpr int64_t kSecond = 1'000'000'000;
// 2023-11-14T22:13:20Z.
constexpr int64_t kBase = 1'700'000'000 * kSecond;

class ZQLTimeRulerTest : public timeline_test::UsesApplication, public ::testing::Test {
 protected:
  // The width fixes the scale the tests rely on: 10 s come out at 98.6 points per second, so 986
  // of the 1000 points carry time.
  void SetUp() override { ruler.resize(1000, 26); }
  // The end is derived from the start through the stamp's own rounding shift, so lengths such as
  // 0.5 s come out in whole nanoseconds.
  void ShowSeconds(int64_t startNs, double lengthSeconds) {
    ruler.setTimestart(ZQLStreamTimestamp(startNs),
                       ZQLStreamTimestamp(startNs).timestampByAddingTimeInterval(lengthSeconds));
  }
  // Returns copies, so the result stays valid after the ruler lays out its ticks again.
  std::vector<ZQLTimeRuler::Tick> Majors() const {
    std::vector<ZQLTimeRuler::Tick> majors;
    for (const auto& tick : ruler.ticks()) {
      if (tick.major) majors.push_back(tick);
    }
    return majors;
  }

  ZQLTimeRuler ruler;
};

// A higher index means a coarser step. The limits 8000, 80 and 8 themselves belong to the coarser
// side: 8.5 points per second gives 3, but 8 gives 4.
TEST_F(ZQLTimeRulerTest, StepsFollowThePointsPerSecond) {
  struct Case {
    double pointsPerSecond;
    int index;
  };
  for (const Case& c : std::vector<Case>{{9000, 0},
                                         {8000, 1},
                                         {801, 1},
                                         {98.6, 2},
                                         {80, 3},
                                         {8.5, 3},
                                         {8, 4},
                                         {1.7, 4},
                                         {0.274, 5},
                                         {0.24, 6},
                                         {0.07, 6},
                                         {0.02, 7},
                                         {0.006, 8},
                                         {0.0056, 9},
                                         {0.0001, 9}}) {
    SCOPED_TRACE(c.pointsPerSecond);
    EXPECT_EQ(ZQLTimeRuler::getTimeStrideFor(c.pointsPerSecond), c.index);
  }
  struct Rank {
    int64_t ms;
    int index;
  };
  // For a given time the index is that of the coarsest step dividing it. 900'000 ms is a quarter
  // hour but not a full hour, so 6; 1'700'000'000'100 ms divides by 100 but not by 1000, so 2.
  // Zero divides by every step and ranks highest.
  for (const Rank& r : std::vector<Rank>{{0, 9},
                                         {86'400'000, 9},
                                         {10'800'000, 8},
                                         {3'600'000, 7},
                                         {900'000, 6},
                                         {60'000, 5},
                                         {15'000, 4},
                                         {1'000, 3},
                                         {1'700'000'000'100, 2},
                                         {10, 1},
                                         {7, 0}}) {
    SCOPED_TRACE(r.ms);
    EXPECT_EQ(ZQLTimeRuler::getTimeStrideForTime(r.ms), r.index);
  }
}

TEST_F(ZQLTimeRulerTest, TenSecondsOnAThousandPointsTickEveryTenthWithLabelsOnWholeSeconds) {
  ShowSeconds(kBase, 10);
  const auto& ticks = ruler.ticks();
  ASSERT_GE(ticks.size(), 99u);
  for (const auto& tick : ticks) {
    SCOPED_TRACE(tick.timeMs);
    EXPECT_EQ(tick.strideIndex, 2);
    EXPECT_EQ(tick.timeMs % 100, 0);
    EXPECT_EQ(tick.major, tick.timeMs % 1000 == 0);
    EXPECT_EQ(tick.label.isEmpty(), !tick.major);
  }
  // The whole seconds run from 22:13:20 to 22:13:29; the end of the window, 22:13:30, gets no
  // tick.
  EXPECT_EQ(Majors().size(), 10u);
  EXPECT_EQ(Majors().front().label.toStdString(), "22:13:20.000");
  // One tenth of a second is 9.86 points, placed at the whole point 10.
  EXPECT_DOUBLE_EQ(ticks[1].x, 10) << "98.6 points per second";
}

// 986 points over 3600 s are about 0.274 per second, which selects the minute step. From 22:13:20
// to 23:13:20 the quarter hours are 22:15, 22:30, 22:45 and 23:00, hence four labels.
TEST_F(ZQLTimeRulerTest, AnHourTicksEveryMinuteWithLabelsOnQuarterHours) {
  ShowSeconds(kBase, 3600);
  for (const auto& tick : ruler.ticks()) {
    EXPECT_EQ(tick.strideIndex, 5);
  }
  for (const auto& tick : Majors()) {
    EXPECT_EQ(tick.timeMs % 900'000, 0) << tick.label.toStdString();
  }
  EXPECT_EQ(Majors().size(), 4u);
  EXPECT_EQ(Majors().front().label.toStdString(), "22:15:00.000");
}

TEST_F(ZQLTimeRulerTest, ElapsedTimeCountsFromTheRecordingStart) {
  // 14:03:27.250 UTC on 2023-11-14.
  const int64_t start =
      kBase - (22 * 3600 + 13 * 60 + 20) * kSecond + (14 * 3600 + 3 * 60 + 27) * kSecond + 250'000'000;
  ShowSeconds(start, 10);
  ASSERT_FALSE(Majors().empty());
  EXPECT_EQ(Majors().front().label.toStdString(), "14:03:28.000");
  // 0.75 s times 98.6 is 73.95, placed at 74.
  EXPECT_DOUBLE_EQ(Majors().front().x, 74) << "750 ms at 98.6 points per second";
  // Elapsed time moves the grid and not just the texts: the first label now sits at the recording
  // start, x = 0, though that instant is no whole second of the day.
  ruler.setTimeRulerPresentation(2);
  ASSERT_GE(Majors().size(), 2u);
  EXPECT_EQ(Majors()[0].label.toStdString(), "00:00:00.000");
  EXPECT_DOUBLE_EQ(Majors()[0].x, 0);
  EXPECT_EQ(Majors()[1].label.toStdString(), "00:00:01.000");
  // 25 h into a 32 h recording (25/32 is exact in binary): the hours wrap.
  ShowSeconds(start, 32 * 3600);
  // The window opens at 25 h and lasts 10 s. Labels show a time of day, so 25 h reads 01:00:00.
  ruler.setStartSelection(25.0 / 32, 25.0 / 32 + 10.0 / (32 * 3600));
  ASSERT_FALSE(Majors().empty());
  EXPECT_EQ(Majors().front().label.toStdString(), "01:00:00.000");
}

// The window set first has to survive the refusal, so a caller that catches the error still has a
// usable ruler.
TEST_F(ZQLTimeRulerTest, RefusesAnEmptyWindowAndKeepsThePreviousOne) {
  ShowSeconds(kBase, 10);
  ruler.setStartSelection(0.25, 0.5);
  EXPECT_EQ(ZqErrorText([&] { ruler.setStartSelection(0.5, 0.5); }),
            "-[ZQLTimeRuler setStartSelection:endSelection:] crashes where starttime equal endtime. This will cause "
            "crashes later on and is invalid data. ");
  EXPECT_EQ(ZqErrorKindText([&] { ruler.setStartSelection(0.5, 0.5); }), "InvalidInput");
  EXPECT_DOUBLE_EQ(ruler.selectionStart(), 0.25);
  EXPECT_DOUBLE_EQ(ruler.selectionEnd(), 0.5);
}

// Every label of the window in each presentation, and python3's datetime for the same instants.
TEST_F(ZQLTimeRulerTest, LabelsEqualPythonDatetime) {
  ZQ_REQUIRE_TOOL("python3");
  // The python3 child process inherits TZ, so both sides work out local time for the same zone.
  const ZqScopedEnvironment zone("TZ", std::string("Europe/Berlin"));
  ::tzset();
  struct Case {
    int presentation;
    const char* python;
  };
  // The start has a fraction below a millisecond, so it does not fall on the tick grid.
  const int64_t start = kBase + 123'456'789;
  // In presentation 2 a tick's timeMs counts from the recording start. Formatting it as a UTC time
  // near the epoch gives the elapsed clock: 3000 ms reads 00:00:03.000.
  for (const Case& c : std::vector<Case>{{0, "datetime.datetime.fromtimestamp(t, datetime.timezone.utc)"},
                                         {1, "datetime.datetime.fromtimestamp(t)"},
                                         {2, "datetime.datetime.fromtimestamp(t, datetime.timezone.utc)"}}) {
    SCOPED_TRACE(c.presentation);
    ruler.setTimeRulerPresentation(c.presentation);
    // After narrowing to 0.3 to 0.9 the windows last 6 s, 36 min and 0.3 s, so labels fall on
    // seconds, quarter hours and tenths of a second.
    for (double length : {10.0, 3600.0, 0.5}) {
      ShowSeconds(start, length);
      ruler.setStartSelection(0.3, 0.9);
      std::ostringstream instants;
      std::vector<std::string> labels;
      for (const auto& tick : Majors()) {
        const int64_t instantMs = tick.timeMs;
        instants << instantMs << " ";
        labels.push_back(tick.label.toStdString());
      }
      ASSERT_FALSE(labels.empty()) << length;
      // strftime's %f prints six digits; cutting the last three leaves milliseconds without
      // rounding.
      const std::string script = "import datetime,sys\ns=" + std::to_string(start / 1'000'000) +
                                 "/1000\nfor v in sys.argv[1:]:\n t=int(v)/1000\n print(" + c.python +
                                 ".strftime('%H:%M:%S.%f')[:-3])";
      // One process formats all instants of a window and prints one line for each, in the order of
      // labels.
      const auto result = zqtest::RunForOutput("/usr/bin/python3 -c " + zqtest::Quoted(script) + " " + instants.str());
      ASSERT_EQ(result.exitCode, 0) << result.output;
      std::istringstream lines(result.output);
      std::string line;
      for (const std::string& label : labels) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(label, line);
      }
    }
  }
  ::tzset();
}

}  // namespace

}  // namespace zqltime_ruler_test
