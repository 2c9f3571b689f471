/*
 * Checks time ranges that include both ends, and the helpers that average points into bins and
 * merge ranges. T and R turn bare nanosecond counts into timestamps and ranges, so the tables can
 * work with small numbers. An averager fixes its bins when it is built and then maps lists of
 * points onto them, while merging needs a list ordered by end time. Bad arguments to these helpers
 * are expected as std::runtime_error with an exact text.
 */
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestampUtils.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace zq_time_range_test {

namespace {

constexpr long long kNs = 1000000000LL;

ZqTimestamp T(long long nanoseconds) { return ZqTimestamp(nanoseconds); }

ZqTimeRange R(long long start, long long end) { return ZqTimeRange(T(start), T(end)); }

TEST(ZqTimeRangeTest, IncludesBothEnds) {
  const ZqTimeRange range = R(10, 20);
  EXPECT_TRUE(range.TimestampWithinRange(T(10)));
  EXPECT_TRUE(range.TimestampWithinRange(T(20)));
  EXPECT_FALSE(range.TimestampWithinRange(T(9)));
  EXPECT_FALSE(range.TimestampWithinRange(T(21)));
  // The duration is the plain difference, 20 - 10 = 10, although both ends belong to the range.
  EXPECT_EQ(range.GetDuration(), ZqTimeInterval(10LL));
  EXPECT_EQ(range.GetNanoSeconds(), 10);
  EXPECT_EQ(ZqTimeRange(T(kNs), ZqTimeInterval(kNs / 2)), ZqTimeRange(T(kNs), T(3 * kNs / 2)));
  EXPECT_DOUBLE_EQ(ZqTimeRange(T(kNs), ZqTimeInterval(kNs / 2)).Seconds(), 0.5);
  EXPECT_EQ(ZqTimeRange(), R(0, 0));
}

TEST(ZqTimeRangeTest, KeepsReversedRangesAsGiven) {
  // The ends are neither swapped nor refused. The duration turns negative, and no time can be at
  // or after 20 and at or before 10, so not even the start lies within the range.
  const ZqTimeRange reversed = R(20, 10);
  EXPECT_EQ(reversed.GetStart(), T(20));
  EXPECT_EQ(reversed.GetDuration(), ZqTimeInterval(-10LL));
  EXPECT_FALSE(reversed.TimestampWithinRange(T(15)));
  EXPECT_FALSE(reversed.TimestampWithinRange(T(20)));
}

TEST(ZqTimeRangeTest, MeasuresOverlapAndDistance) {
  struct Case {
    ZqTimeRange a;
    ZqTimeRange b;
    bool overlap;
    long long aUntilB;
  };
  // Ranges that share only the point 10 overlap, since both include it. TimeUntil is 0 for
  // overlapping ranges and otherwise the signed gap between the facing ends: from R(0, 10) to
  // R(11, 20) it is 1, and from R(100, 200) back to R(0, 30) it is 30 - 100 = -70.
  const std::vector<Case> cases = {
      {R(0, 10), R(10, 20), true, 0},      {R(0, 10), R(11, 20), false, 1}, {R(11, 20), R(0, 10), false, -1},
      {R(0, 100), R(40, 60), true, 0},     {R(40, 60), R(0, 100), true, 0}, {R(0, 10), R(5, 15), true, 0},
      {R(100, 200), R(0, 30), false, -70},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Overlap(c.b), c.overlap) << c.a << " " << c.b;
    EXPECT_EQ(c.a.TimeUntil(c.b), ZqTimeInterval(c.aUntilB)) << c.a << " " << c.b;
  }
}

TEST(ZqTimeRangeTest, PrintsIsoForms) {
  std::ostringstream stream;
  stream << ZqTimeRange(T(1704067200LL * kNs), T(1704067200LL * kNs + 5));
  EXPECT_EQ(stream.str(), "[2024-01-01T00:00:00.000000000Z, 2024-01-01T00:00:00.000000005Z]");
}

using ZqTimestampUtils::GetTimeRangeUnion;
using ZqTimestampUtils::Point;
using ZqTimestampUtils::ZqStaticAverageTime;

TEST(ZqTimestampUtilsTest, FormsWholeBinsOnly) {
  // Ten seconds hold three whole bins of 3 s, and the last second belongs to none. The timestamps
  // are the middles of the bins: 1.5, 4.5 and 7.5 s.
  const ZqStaticAverageTime averager(T(0), T(10 * kNs), ZqTimeInterval(3 * kNs));
  EXPECT_EQ(averager.GetNumberOfBins(), 3u);
  EXPECT_EQ(averager.GetTimestamps(), (std::vector<ZqTimestamp>{T(1500000000), T(4500000000), T(7500000000)}));
  // An empty span is allowed and has no bins, so even a point at exactly that time is dropped.
  EXPECT_EQ(ZqStaticAverageTime(T(5), T(5), ZqTimeInterval(1LL)).GetNumberOfBins(), 0u);
  EXPECT_TRUE(ZqStaticAverageTime(T(5), T(5), ZqTimeInterval(1LL)).GetAveragedTimeSeries({{T(5), 1.0}}).empty());
}

TEST(ZqTimestampUtilsTest, RefusesBadAveragingArguments) {
  try {
    ZqStaticAverageTime(T(10), T(9), ZqTimeInterval(1LL));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid time interval: endTime < startTime");
  }
  for (long long interval : {0LL, -1LL}) {
    try {
      ZqStaticAverageTime(T(0), T(9), ZqTimeInterval(interval));
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid averaging interval: interval must be positive.");
    }
  }
}

TEST(ZqTimestampUtilsTest, AveragesPointsIntoBins) {
  const ZqStaticAverageTime averager(T(0), T(30), ZqTimeInterval(10LL));
  struct Case {
    const char* name;
    std::vector<Point> points;
    std::vector<double> expected;
  };
  // A bin includes its start but not its end: 9 falls into the first, 10 into the second and 30
  // into none. A bin without points repeats the value of the bin before it, so the mean 3.0 of the
  // first case also fills the third bin; with nothing before it, the value is 0.0. In the last
  // case T(12) belongs to a bin that was left when T(25) arrived, so its 100.0 does not count.
  const std::vector<Case> cases = {
      {"second bin only", {{T(10), 2.0}, {T(19), 4.0}}, {0.0, 3.0, 3.0}},
      {"every bin", {{T(0), 1.0}, {T(9), 3.0}, {T(10), 5.0}, {T(29), 7.0}}, {2.0, 5.0, 7.0}},
      {"before start and after last bin ignored", {{T(-5), 100.0}, {T(25), 4.0}, {T(30), 100.0}}, {0.0, 0.0, 4.0}},
      {"empty", {}, {0.0, 0.0, 0.0}},
      {"out of order point skipped", {{T(15), 1.0}, {T(25), 3.0}, {T(12), 100.0}}, {0.0, 1.0, 3.0}},
  };
  for (const Case& c : cases) {
    const std::vector<Point> series = averager.GetAveragedTimeSeries(c.points);
    ASSERT_EQ(series.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < series.size(); ++i) {
      // The middle of bin i is 10 * i + 5, which gives 5, 15 and 25.
      EXPECT_EQ(series[i], (Point{T(static_cast<long long>(10 * i + 5)), c.expected[i]})) << c.name << " bin " << i;
    }
  }
}

TEST(ZqTimestampUtilsTest, PrintsPoints) {
  std::ostringstream stream;
  // GoogleTest finds a function of this name by argument-dependent lookup and uses it to print
  // values in failure messages; here it is called directly.
  ZqTimestampUtils::PrintTo(Point{T(1704067200LL * kNs), 2.5}, &stream);
  EXPECT_EQ(stream.str(), "{2024-01-01T00:00:00.000000000Z, 2.5}");
}

TEST(ZqTimestampUtilsTest, UnitesRangesOrderedByEnd) {
  struct Case {
    std::vector<ZqTimeRange> input;
    std::vector<ZqTimeRange> expected;
  };
  // Only the ends have to be in order, so a later range may start first: R(0, 10) swallows both
  // R(0, 1) and R(2, 3). Ranges join when they share a point, as R(0, 5) and R(5, 8) do; R(0, 5)
  // and R(6, 8) stay apart although no nanosecond lies between them. A single reversed range comes
  // back unchanged.
  const std::vector<Case> cases = {
      {{}, {}},
      {{R(5, 1)}, {R(5, 1)}},
      {{R(0, 5), R(3, 8), R(10, 12)}, {R(0, 8), R(10, 12)}},
      {{R(0, 5), R(5, 8)}, {R(0, 8)}},
      {{R(0, 5), R(6, 8)}, {R(0, 5), R(6, 8)}},
      {{R(4, 5), R(0, 8)}, {R(0, 8)}},
      {{R(0, 1), R(2, 3), R(0, 10)}, {R(0, 10)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetTimeRangeUnion(c.input), c.expected);
  }
  try {
    // The ends 9 and 8 go down, which is refused even though the second range lies inside the
    // first.
    GetTimeRangeUnion({R(0, 9), R(3, 8)});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Input timerange list must have time ranges with increasing end times.");
  }
}

}  // namespace

}  // namespace zq_time_range_test
