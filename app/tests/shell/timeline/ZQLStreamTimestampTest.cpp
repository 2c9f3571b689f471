// Stream times: exact nanosecond arithmetic, rounding of second shifts, truncation of dates,
// equality, order and hashing.
#include <shell/timeline/ZQLStreamTimestamp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace zqlstream_timestamp_test {

namespace {

// Checks a value type that holds one signed count of nanoseconds since 1970. Two ways in from
// double seconds differ on purpose-built inputs: shifting a stamp rounds, while converting a date
// truncates. Differences between stamps come back either as whole nanoseconds or as double
// seconds. Equality, order and hash all follow from the count alone.
TEST(ZQLStreamTimestampTest, ADefaultOneHoldsTheEpoch) {
  const ZQLStreamTimestamp stamp;
  EXPECT_EQ(stamp.nanoSecondsSince1970(), 0);
  EXPECT_EQ(stamp.streamTimestamp(), ZqTimestamp(0LL));
}

// At 1.5 ns the shift gives 2 and at -1.5 ns it gives -2, so halves move away from zero on both
// sides; 0.4 ns is lost and 5 stays 5. A negative start works the same way: -7 plus one second is
// 999'999'993.
TEST(ZQLStreamTimestampTest, SecondShiftsRoundHalvesAwayFromZero) {
  struct Case {
    int64_t start;
    double seconds;
    int64_t expected;
  };
  for (const Case& c : std::vector<Case>{{0, 0.0000000015, 2},
                                         {0, -0.0000000015, -2},
                                         {1'000'000'000, -0.01, 990'000'000},
                                         {5, 0.0000000004, 5},
                                         {-7, 1.0, 999'999'993}}) {
    SCOPED_TRACE(c.seconds);
    const ZQLStreamTimestamp stamp(c.start);
    EXPECT_EQ(stamp.timestampByAddingTimeInterval(c.seconds).nanoSecondsSince1970(), c.expected);
    EXPECT_EQ(stamp.nanoSecondsSince1970(), c.start) << "the receiver stays";
  }
}

// The same fraction drops on both sides of the epoch: 1.9 ns gives 1 and -1.9 ns gives -1, where
// rounding down would give -2.
TEST(ZQLStreamTimestampTest, DatesTruncateTowardZero) {
  struct Case {
    double seconds;
    int64_t expected;
  };
  for (const Case& c : std::vector<Case>{{1.9e-9, 1}, {-1.9e-9, -1}, {1.5, 1'500'000'000}, {0.0, 0}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(ZQLStreamTimestamp::stampFromDate(c.seconds).nanoSecondsSince1970(), c.expected);
  }
  EXPECT_DOUBLE_EQ(ZQLStreamTimestamp(2'500'000'000).date(), 2.5);
}

// Near 1.7e18 neighbouring doubles lie 256 apart, so a 1 ns difference survives only if the
// subtraction stays in integers.
TEST(ZQLStreamTimestampTest, IntervalsAreExactNanoseconds) {
  const ZQLStreamTimestamp a(1'700'000'000'123'456'789);
  const ZQLStreamTimestamp b = a.timestampByAddingTimestampInterval(-1);
  EXPECT_EQ(a.timestampIntervalSinceTimestamp(a), 0);
  EXPECT_EQ(a.timestampIntervalSinceTimestamp(b), 1);
  EXPECT_DOUBLE_EQ(ZQLStreamTimestamp(3'000'000'000).timeIntervalSinceTimestamp(ZQLStreamTimestamp(500'000'000)), 2.5);
}

// compare() gives exactly -1, 0 or 1. The hash is the count taken as unsigned, so -1 becomes
// UINT64_MAX. The set keeps two of its three stamps because a and b agree in both hash and
// equality.
TEST(ZQLStreamTimestampTest, EqualCountsAreEqualHashAlikeAndCompareSame) {
  const ZQLStreamTimestamp a(42);
  const ZQLStreamTimestamp b = ZQLStreamTimestamp::stampWithNanoSecondsSince1970(42);
  const ZQLStreamTimestamp later(43);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a.compare(b), 0);
  EXPECT_EQ(a.compare(later), -1);
  EXPECT_EQ(later.compare(a), 1);
  EXPECT_LT(a, later);
  EXPECT_EQ(ZQLStreamTimestamp(-1).hash(), UINT64_MAX);
  const std::unordered_set<ZQLStreamTimestamp> set{a, b, later};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(ZQLStreamTimestamp::timestampWithStreamTimestamp(ZqTimestamp(42LL)), a);
}

// The setter replaces the count in place and accepts times before 1970.
TEST(ZQLStreamTimestampTest, OnlyTheSetterChangesAValue) {
  ZQLStreamTimestamp stamp(10);
  stamp.setNanoSecondsSince1970(-5);
  EXPECT_EQ(stamp.nanoSecondsSince1970(), -5);
}

}  // namespace

}  // namespace zqlstream_timestamp_test
