/*
 * Checks that a scoped offset moves what ZqWallClock::Now and ZqTimestamp::Now return while
 * ZqWallClock::MachineNow keeps real time, that the shift ends with the scope, and that a fixed
 * test clock wins over it. Real time moves on while a test runs, so shifted readings are bracketed
 * between machine readings instead of being compared with one value.
 */
#include <zqf/time/ZqTimestamp.h>
#include <zqf/time/ZqWallClock.h>

#include "support/ZqScopedWallClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace zq_wall_clock_test {

namespace {

int64_t Microseconds(const ZqWallClock::Reading& reading) { return reading.seconds * 1000000 + reading.microseconds; }

// The wall clock read between two readings of the machine's clock, less the offset, lies between
// them; the machine's own reading never moves.
TEST(ZqWallClockTest, AnOffsetRunsTheWallClockOffTheMachinesClockWhileItLives) {
  struct Case {
    const char* name;
    int64_t offset;
  };
  // The last offset is built from the current time, so the shifted clock reads about -3000001
  // microseconds. There the microseconds part must still be 0 to 999999, as in -4 s plus 999999,
  // not -3 s minus 1.
  const Case cases[] = {
      {"none", 0},
      {"a year ahead", 365LL * 86400 * 1000000 + 250000},
      {"an hour behind", -3600LL * 1000000 - 999999},
      {"before the epoch", -Microseconds(ZqWallClock::MachineNow()) - 3 * 1000000 - 1},
  };
  ZqScopedWallClockOffset clock;
  for (const Case& c : cases) {
    clock.SetOffset(c.offset);
    EXPECT_EQ(clock.GetOffset(), c.offset) << c.name;
    const int64_t before = Microseconds(ZqWallClock::MachineNow());
    const ZqWallClock::Reading shifted = ZqWallClock::Now();
    const int64_t stamp = ZqTimestamp::Now().GetNanoSeconds() / 1000;
    const int64_t after = Microseconds(ZqWallClock::MachineNow());
    EXPECT_GE(shifted.microseconds, 0) << c.name;
    EXPECT_LT(shifted.microseconds, 1000000) << c.name;
    EXPECT_GE(Microseconds(shifted) - c.offset, before) << c.name;
    EXPECT_LE(Microseconds(shifted) - c.offset, after) << c.name;
    EXPECT_GE(stamp - c.offset, before) << c.name << ": timestamps read the shifted clock";
    EXPECT_LE(stamp - c.offset, after) << c.name;
  }
}

TEST(ZqWallClockTest, TheMachinesClockComesBackAndOnlyOneOffsetLives) {
  {
    ZqScopedWallClockOffset clock;
    clock.SetOffset(7200LL * 1000000);
    try {
      ZqScopedWallClockOffset second;
      FAIL() << "a second offset was taken";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "ZqScopedWallClockOffset: another wall clock offset is in place");
    }
    // The refused second guard must leave the first in force. The 100 s margin below 7200 s
    // absorbs the time between the two readings, whichever is taken first.
    EXPECT_GT(Microseconds(ZqWallClock::Now()) - Microseconds(ZqWallClock::MachineNow()), 7100LL * 1000000);
  }
  const int64_t before = Microseconds(ZqWallClock::MachineNow());
  const int64_t now = Microseconds(ZqWallClock::Now());
  EXPECT_GE(now, before);
  EXPECT_LE(now, Microseconds(ZqWallClock::MachineNow()));
  ZqScopedWallClockOffset again;
  // A new guard can be taken once the first is gone, and it starts at zero, not at the earlier
  // 7200 s.
  EXPECT_EQ(again.GetOffset(), 0);
}

TEST(ZqWallClockTest, ATestSourceTakesPrecedenceOverTheOffset) {
  ZqScopedWallClockOffset offset;
  offset.SetOffset(-5000000);
  ZqScopedWallClock clock(1700000000, 123456);
  // With the offset applied too, the stamp would be 5 s earlier, at 1699999995 s.
  EXPECT_EQ(ZqTimestamp::Now(), ZqTimestamp(1700000000123456000LL));
  EXPECT_GT(ZqWallClock::MachineNow().seconds, 1700000000) << "the machine's clock is read as it is";
}

}  // namespace

}  // namespace zq_wall_clock_test
