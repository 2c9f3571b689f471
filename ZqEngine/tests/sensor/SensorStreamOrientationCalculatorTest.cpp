/*
 * Feeds made-up inertial readings to an orientation calculator and checks when it reports an
 * orientation and which one. AtRest turns a roll and a tilt into a reading, ImuBlock packs it with
 * a time, and UpdateAndReturnOrientation answers with an orientation or an empty optional. The
 * calculator carries its state from block to block, so the order of the calls and their times
 * decide the result. A case that needs a clean start therefore makes a new calculator.
 */
#include <core/sensor/SensorStreamOrientationCalculator.h>

#include "ImuSensorBlocks.h"
#include "support/ZqErrorText.h"

#include <zqf/array/description/ArrayDescription.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace sensor_stream_orientation_calculator_test {

namespace {

using imu_test::Gravity;
using imu_test::ImuBlock;
using imu_test::ImuDescription;
using imu_test::Reading;

constexpr long long kMs = 1'000'000;
// 10^12 ns, or 1000 s: far enough from zero for a test to step back in time and still have a
// positive timestamp.
constexpr long long kStart = 1'000'000 * kMs;

double Deg(ZqAngle<double> angle) { return angle.Rad() * 180.0 / M_PI; }

// Sets the accelerometer alone and leaves the other fields at their defaults, so the attitude can
// come only from the direction of gravity.
Reading AtRest(double rollDegrees, double tiltDegrees = 0.0) {
  Reading reading;
  reading.accelerometer = Gravity(rollDegrees, tiltDegrees);
  return reading;
}

// A period of 1 averages over the newest orientation alone, so the expected angles are those of
// the last block and not a blend.
SensorStreamOrientationCalculator Calculator(uint64_t period = 1) {
  return SensorStreamOrientationCalculator(ImuDescription(), ZqAngle<double>::Deg(0.5), ZqTimeInterval(5 * kMs),
                                           period);
}

TEST(SensorStreamOrientationCalculatorTest, RefusesAStreamWithoutAnInertialUnit) {
  // A description with no sensors at all; it must be refused with the same text as a null pointer.
  const auto noImu =
      std::make_shared<const SensorDescription>(std::set<ZqSensorStreamIndex>{}, ZqKeyValueList(), ArrayDescription());
  for (const auto& description : {std::shared_ptr<const SensorDescription>(), noImu}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
                SensorStreamOrientationCalculator(description, ZqAngle<double>::Deg(0.5), ZqTimeInterval(5 * kMs), 10);
              }),
              "Sensor input stream is not containing an IMU instance.");
  }
}

TEST(SensorStreamOrientationCalculatorTest, TheFirstBlockReportsOnlyAnAttitudeAwayFromLevel) {
  auto level = Calculator();
  EXPECT_FALSE(level.UpdateAndReturnOrientation(ImuBlock(ImuDescription(), kStart, AtRest(0))));
  // A new calculator, because the first one has already taken a block and its next would no longer
  // be a first block.
  auto rolled = Calculator();
  const std::optional<ZqOrientation<double>> orientation =
      rolled.UpdateAndReturnOrientation(ImuBlock(ImuDescription(), kStart, AtRest(30)));
  ASSERT_TRUE(orientation);
  EXPECT_NEAR(Deg(orientation->GetRoll()), 30.0, 0.2);
  EXPECT_NEAR(Deg(orientation->GetTilt()), 0.0, 0.2);
}

TEST(SensorStreamOrientationCalculatorTest, ReportsAgainOnlyAfterTheMinimumInterval) {
  auto calculator = Calculator();
  const auto description = ImuDescription();
  ASSERT_TRUE(calculator.UpdateAndReturnOrientation(ImuBlock(description, kStart, AtRest(30))));
  // A block going back in time restarts the fusion: the attitude is taken at once.
  EXPECT_FALSE(calculator.UpdateAndReturnOrientation(ImuBlock(description, kStart + 5 * kMs, AtRest(30))));
  // This block comes 2 ms after the report at kStart, less than the 5 ms minimum, yet it is
  // reported: going back from +5 ms to +2 ms restarts the calculator and lifts the wait. The roll
  // is -20 at once, with no trace of the earlier 30.
  const auto later = calculator.UpdateAndReturnOrientation(ImuBlock(description, kStart + 2 * kMs, AtRest(-20)));
  ASSERT_TRUE(later) << "a block earlier than the previous one restarts and reports";
  EXPECT_NEAR(Deg(later->GetRoll()), -20.0, 0.2);
  // Exactly the minimum interval after a report: nothing, although the attitude moved on; one
  // nanosecond later the change is reported.
  auto fresh = Calculator();
  ASSERT_TRUE(fresh.UpdateAndReturnOrientation(ImuBlock(description, kStart, AtRest(30))));
  // The attitude differs from the reported one by far more than 0.5 degrees, so only the interval
  // can hold the report back.
  EXPECT_FALSE(fresh.UpdateAndReturnOrientation(ImuBlock(description, kStart + 5 * kMs, AtRest(-30, 40))));
  EXPECT_TRUE(fresh.UpdateAndReturnOrientation(ImuBlock(description, kStart + 5 * kMs + 1, AtRest(-30, 40))));
}

TEST(SensorStreamOrientationCalculatorTest, AveragesTheLastPeriodOfOrientations) {
  const auto description = ImuDescription();
  SensorStreamOrientationCalculator calculator(description, ZqAngle<double>::Deg(0.5), ZqTimeInterval(0), 2);
  // The first block restarts at roll 40: its average is 40 alone.
  const auto first = calculator.UpdateAndReturnOrientation(ImuBlock(description, kStart, AtRest(40)));
  ASSERT_TRUE(first);
  EXPECT_NEAR(Deg(first->GetRoll()), 40.0, 0.2);
  // Going back restarts at roll 0; the average of the last two is then about 20.
  const auto second = calculator.UpdateAndReturnOrientation(ImuBlock(description, kStart - kMs, AtRest(0)));
  ASSERT_TRUE(second);
  EXPECT_NEAR(Deg(second->GetRoll()), 20.0, 0.3);
}

TEST(SensorStreamOrientationCalculatorTest, UsesTheUnitNearestTheArraysOrigin) {
  // The distances to the origin are 0.3, 0.1 and 0.1. Each unit later gets its own roll, so the
  // reported angle tells which one was read.
  const auto description = ImuDescription({{0.3f, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}});
  SensorStreamOrientationCalculator calculator(description, ZqAngle<double>::Deg(0.5), ZqTimeInterval(0), 1);
  // Unit 1 is the nearest; unit 2 lies as near but comes later.
  const auto orientation = calculator.UpdateAndReturnOrientation(
      ImuBlock(description, kStart, std::vector<Reading>{AtRest(10), AtRest(-25), AtRest(60)}));
  ASSERT_TRUE(orientation);
  EXPECT_NEAR(Deg(orientation->GetRoll()), -25.0, 0.2);
}

}  // namespace

}  // namespace sensor_stream_orientation_calculator_test
