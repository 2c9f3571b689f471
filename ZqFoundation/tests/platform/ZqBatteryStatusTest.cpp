/*
 * Checks how a raw battery reading becomes a percentage of the usable range, and how a whole
 * status becomes text. The text contains the scaled percentage, so a range that the scaling
 * refuses makes the text fail too. Optional readings appear as extra lines only when they are set.
 */
#include <zqf/platform/ZqBatteryStatus.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <algorithm>
#include <string>

namespace zq_battery_status_test {

namespace {

TEST(ZqBatteryStatus, ScalesTheReadingToThePercentOfTheUsableRange) {
  struct Case {
    int32_t value, shutdown, max;
    int32_t percent;
  };
  // The result is (value - shutdown) * 100 / (max - shutdown), rounded and then held within 1 to
  // 100. For 50 in 10..90 that is 40 * 100 / 80 = 50; for -5 in -10..10 it is 5 * 100 / 20 = 25.
  // In the last row the width is 4294967295, which does not fit in 32 signed bits, so the
  // arithmetic has to be wider than its inputs.
  const Case cases[] = {
      {10, 10, 90, 1},   {0, 10, 90, 1},    {90, 10, 90, 100},
      {95, 10, 90, 100}, {50, 10, 90, 50},  {11, 10, 90, 1},  // 1.25 rounds down
      {12, 10, 90, 3},                                        // 2.5 rounds half away from zero
      {0, 0, 100, 1},                                         // 1, never 0
      {99, 0, 100, 99},  {-5, -10, 10, 25}, {2147483646, -2147483647 - 1, 2147483647, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " within " + std::to_string(c.shutdown) + ".." + std::to_string(c.max));
    EXPECT_EQ(Scale(BatteryChargePercent{c.value, c.shutdown, c.max}), c.percent);
  }
}

TEST(ZqBatteryStatus, RefusesARangeWithoutRoomAndSoDoesTheText) {
  // Both an empty range, 50..50, and a reversed one, 60..40, are refused. The empty one would
  // otherwise divide by zero.
  for (const BatteryChargePercent percent : {BatteryChargePercent{50, 50, 50}, BatteryChargePercent{50, 60, 40}}) {
    EXPECT_EQ(ZqThrownText([&] { Scale(percent); }),
              "invalid_argument: Battery charge percent max value is less than max");
    // No partial text comes back; the exception of the scaling passes through.
    EXPECT_EQ(
        ZqThrownText([&] {
          BatteryStatusToString(BatteryStatus{.state = BatteryStatus::State::Discharging, .chargePercent = percent});
        }),
        "invalid_argument: Battery charge percent max value is less than max");
  }
}

TEST(ZqBatteryStatus, NamesEveryStateAndAnUnknownOneAsNotSupported) {
  using State = BatteryStatus::State;
  EXPECT_EQ(BatteryStateToString(State::Discharging), "Discharging");
  EXPECT_EQ(BatteryStateToString(State::ConnectedToExternalPowerAndCharging), "ConnectedToExternalPowerAndCharging");
  EXPECT_EQ(BatteryStateToString(State::ConnectedToExternalPowerAndFullyCharged),
            "ConnectedToExternalPowerAndFullyCharged");
  EXPECT_EQ(BatteryStateToString(State::ConnectedToExternalPowerAndDischarging),
            "ConnectedToExternalPowerAndDischarging");
  // A number that matches none of the states above yields a text, not an exception.
  EXPECT_EQ(BatteryStateToString(static_cast<State>(7)), "NotSupported");
}

TEST(ZqBatteryStatus, WritesSevenLinesWithoutReadingsAndElevenWithAll) {
  // The current, the temperature and both times are left unset, so just the heading, its rule and
  // five lines are written. The raw 12 and the scaled 3 stand side by side.
  BatteryStatus status{.state = BatteryStatus::State::ConnectedToExternalPowerAndCharging,
                       .chargePercent = {12, 10, 90}};
  EXPECT_EQ(BatteryStatusToString(status),
            "Device battery status:\n"
            "----------------------\n"
            "  state                         : ConnectedToExternalPowerAndCharging\n"
            "  chargePercent [%]             : 12\n"
            "  Scaled chargePercent [%]      : 3\n"
            "  Shutdown threshold [%]        : 10\n"
            "  Max threshold [%]             : 90\n");
  // Each of the four readings adds one line: 7 + 4 = 11. The sign of the current is kept.
  status.chargeCurrentMilliAmpere = -250;
  status.temperatureCelsius = 31.5;
  // The interval counts nanoseconds and the text shows minutes: 90 s is 1.5, and 20 s is 0.333333
  // with six digits.
  status.timeToEmpty = ZqTimeInterval(90'000'000'000);
  status.timeToFull = ZqTimeInterval(20'000'000'000);
  const std::string text = BatteryStatusToString(status);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
  EXPECT_NE(text.find("  chargeCurrentInMilliAmpere    : -250\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  temperature [C]               : 31.5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  timeToEmpty [min]             : 1.5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  timeToFull [min]              : 0.333333\n"), std::string::npos) << text;
}

}  // namespace

}  // namespace zq_battery_status_test
