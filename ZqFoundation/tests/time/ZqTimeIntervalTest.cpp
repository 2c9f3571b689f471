/*
 * Checks a signed interval in nanoseconds: how it rounds when built from seconds or scaled by a
 * double, how it truncates when divided by an integer, and how it reads as text. Results are
 * compared as whole nanoseconds, so a difference of one tells the rounding rules apart.
 */
#include <zqf/time/ZqTimeInterval.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace zq_time_interval_test {

namespace {

constexpr long long kNs = 1000000000LL;

TEST(ZqTimeIntervalTest, SecondsRoundHalvesToEvenWhileScalingRoundsAwayFromZero) {
  // The ties 2.5 and 3.5 ns go to their even neighbours 2 and 4, whereas 5 * 0.5 = 2.5 further
  // down goes away from zero to 3.
  EXPECT_EQ(ZqTimeInterval::Seconds(2.5e-9).GetNanoSeconds(), 2);
  EXPECT_EQ(ZqTimeInterval::Seconds(3.5e-9).GetNanoSeconds(), 4);
  EXPECT_EQ(ZqTimeInterval::Seconds(-2.5e-9).GetNanoSeconds(), -2);
  EXPECT_EQ(ZqTimeInterval::Seconds(1.25).GetNanoSeconds(), 1250000000);
  EXPECT_EQ((ZqTimeInterval(5LL) * 0.5).GetNanoSeconds(), 3);
  EXPECT_EQ((ZqTimeInterval(-5LL) * 0.5).GetNanoSeconds(), -3);
  EXPECT_EQ((ZqTimeInterval(5LL) / 2.0).GetNanoSeconds(), 3);
  EXPECT_EQ((ZqTimeInterval(-5LL) / 2.0).GetNanoSeconds(), -3);
  ZqTimeInterval scaled(5LL);
  scaled *= 0.5;
  EXPECT_EQ(scaled.GetNanoSeconds(), 3);
  // Each step rounds on its own: 5 became 3 above, so dividing by 0.5 gives 6 and not 5 again.
  scaled /= 0.5;
  EXPECT_EQ(scaled.GetNanoSeconds(), 6);
}

TEST(ZqTimeIntervalTest, IntegerDivisionTruncatesTowardZero) {
  ZqTimeInterval a(-7LL);
  a /= 2LL;
  EXPECT_EQ(a.GetNanoSeconds(), -3);
  ZqTimeInterval b(-7LL);
  // The divisor is unsigned, but the count must stay signed: in unsigned arithmetic -7 would turn
  // into a huge positive number before the division.
  b /= 2UL;
  EXPECT_EQ(b.GetNanoSeconds(), -3);
  ZqTimeInterval c(-7LL);
  c *= 3LL;
  EXPECT_EQ(c.GetNanoSeconds(), -21);
  c *= 2UL;
  EXPECT_EQ(c.GetNanoSeconds(), -42);
  c += ZqTimeInterval(2LL);
  c -= ZqTimeInterval(10LL);
  EXPECT_EQ(c.GetNanoSeconds(), -50);
  EXPECT_EQ(c.Abs().GetNanoSeconds(), 50);
  EXPECT_EQ(ZqTimeInterval(50LL).Abs().GetNanoSeconds(), 50);
}

TEST(ZqTimeIntervalTest, WritesHumanFriendlyText) {
  struct Case {
    long long nanoseconds;
    const char* expected;
  };
  // The unit follows from the exact size, before rounding: 19999900 ns is still below 20 ms and
  // reads 20000 us, and 59.5 s reads 60 seconds, not 1 minute. From one hour on, the rounded
  // minutes can carry: 7170 s is 1 hour 59.5 minutes and reads 2 hours. A single minus sign covers
  // both parts.
  const std::vector<Case> cases = {
      {0, "0 ns"},
      {9999, "9999 ns"},
      {-9999, "-9999 ns"},
      {10000, "10 us"},
      {-10000, "-10 us"},
      {19999900, "20000 us"},
      {20000000, "20 ms"},
      {1500000000, "1500 ms"},
      {1999999900, "2000 ms"},
      {2 * kNs, "2 seconds"},
      {-2 * kNs, "-2 seconds"},
      {59500000000, "60 seconds"},
      {60 * kNs, "1 minute"},
      {-60 * kNs, "-1 minute"},
      {90 * kNs, "2 minutes"},
      {3599 * kNs, "60 minutes"},
      {3600 * kNs, "1 hour"},
      {3630 * kNs, "1 hour 1 minute"},
      {-3630 * kNs, "-1 hour 1 minute"},
      {5400 * kNs, "1 hour 30 minutes"},
      {-5400 * kNs, "-1 hour 30 minutes"},
      {7170 * kNs, "2 hours"},
      {7260 * kNs, "2 hours 1 minute"},
      {259200 * kNs, "72 hours"},
      {3600000000 * kNs, "1e+06 hours"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqTimeInterval(c.nanoseconds).AsHumanFriendlyString(), c.expected) << c.nanoseconds;
  }
  std::ostringstream stream;
  stream << ZqTimeInterval(90 * kNs);
  EXPECT_EQ(stream.str(), "2 minutes");
}

}  // namespace

}  // namespace zq_time_interval_test
