#include <core/sensor/RpmAverager.h>
#include <core/sensor/SensorAverager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rpm_averager_test {

namespace {

ZqTimestamp AtMs(long long milliseconds) { return ZqTimestamp(milliseconds * 1000000LL); }

TEST(RpmAveragerTest, CreatesOnlySpeedSensorsWithUsablePulseCounts) {
  struct Case {
    const char* type;
    double pulsesPerRound;
    bool created;
  };
  const std::vector<Case> cases = {
      {"SensorTypeRpm", 1.0, true},
      {"SensorTypeMph", 2.0, true},
      {"SensorTypeKmh", 0.5, true},
      {"SensorTypeTemperature", 1.0, false},
      {"sensortyperpm", 1.0, false},
      {"", 1.0, false},
      {"SensorTypeRpm", 0.0, false},
      {"SensorTypeRpm", -4.0, false},
      {"SensorTypeRpm", std::numeric_limits<double>::quiet_NaN(), false},
      {"SensorTypeRpm", std::numeric_limits<double>::infinity(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RpmAverager::Create(c.pulsesPerRound, 1.0, c.type) != nullptr, c.created)
        << c.type << " " << c.pulsesPerRound;
  }
}

TEST(RpmAveragerTest, SaysWhatItsSettingsArePerSensorType) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"SensorTypeRpm", "Pulses per round"},
      {"SensorTypeMph", "Hz per mph"},
      {"SensorTypeKmh", "Hz per Km/h"},
  };
  for (const auto& [type, description] : cases) {
    const std::shared_ptr<SensorAverager> averager = RpmAverager::Create(3.0, 1.0, type);
    ASSERT_NE(averager, nullptr) << type;
    EXPECT_EQ(averager->GetRoundsDescription(), description) << type;
    EXPECT_EQ(averager->GetSensorId(), type);
    EXPECT_EQ(averager->GetPulsesPerRound(), 3.0);
  }
}

// The window is at least the float 0.05 s widened; the ring has round(window / that) slots.
TEST(RpmAveragerTest, RingSlotsFollowTheWindow) {
  const double minimum = static_cast<double>(0.05f);
  struct Case {
    double seconds;
    double window;
    int slots;
  };
  const std::vector<Case> cases = {{1.0, 1.0, 20},     {0.5, 0.5, 10},
                                   {0.126, 0.126, 3},  {0.124, 0.124, 2},
                                   {0.125, 0.125, 2},  {0.01, minimum, 1},
                                   {0.05, minimum, 1}, {0.0, minimum, 1},
                                   {-3.0, minimum, 1}, {std::numeric_limits<double>::quiet_NaN(), minimum, 1}};
  for (const Case& c : cases) {
    const RpmAverager averager(1.0, c.seconds);
    EXPECT_EQ(averager.GetSecondsToAverage(), c.window) << c.seconds;
    EXPECT_EQ(averager.GetSlotCount(), c.slots) << c.seconds;
  }
  EXPECT_EQ(minimum, 0.05000000074505806);
}

TEST(RpmAveragerTest, ACloneHasTheSettingsButNoneOfTheReadings) {
  const std::shared_ptr<RpmAverager> original = RpmAverager::Create(2.0, 0.1, "SensorTypeMph");
  ASSERT_NE(original, nullptr);
  for (const auto& [ms, counter] : std::vector<std::pair<long long, long long>>{{1000, 5}, {1100, 15}, {1200, 25}}) {
    original->NewDataReceived(counter, AtMs(ms));
  }
  const std::unique_ptr<SensorAverager> clone = original->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetValue(), 0.0);
  EXPECT_EQ(clone->GetTimestampValue(), ZqTimestamp());
  EXPECT_EQ(clone->GetSecondsToAverage(), 0.1);
  EXPECT_EQ(clone->GetRoundsDescription(), "Hz per mph");
  EXPECT_EQ(clone->GetSensorId(), "SensorTypeMph");
  // 2 pulses per round, a window of two rates: 3000 and 6000 are kept.
  for (const auto& [ms, counter] :
       std::vector<std::pair<long long, long long>>{{1000, 5}, {1100, 15}, {1200, 25}, {1300, 45}}) {
    clone->NewDataReceived(counter, AtMs(ms));
  }
  EXPECT_DOUBLE_EQ(clone->GetValue(), 4500.0);
  EXPECT_DOUBLE_EQ(original->GetValue(), 3000.0) << "the original is not fed by its clone";
  EXPECT_EQ(original->GetTimestampValue(), AtMs(1200));
}

// Readings (milliseconds, counter) and what the averager answers after the last one. The
// first reading that moves the count primes; every later rate covers the pulses since the
// reference point.
TEST(RpmAveragerTest, DerivesRatesFromTheReferencePoint) {
  struct Case {
    const char* what;
    double pulsesPerRound;
    double secondsToAverage;
    std::vector<std::pair<long long, long long>> readings;
    double value;
    long long latestMs;  // -1: no rate since the last reset
  };
  const long long big = std::numeric_limits<long long>::max();
  const std::vector<Case> cases = {
      {"nothing read", 1.0, 1.0, {}, 0.0, -1},
      {"the first reading only primes", 1.0, 1.0, {{1000, 100}}, 0.0, -1},
      {"counts 10, 20, 30 every 0.1 s", 1.0, 1.0, {{1000, 10}, {1100, 20}}, 6000.0, 1100},
      {"and on", 1.0, 1.0, {{1000, 10}, {1100, 20}, {1200, 30}}, 6000.0, 1200},
      // 10 pulses in 0.1 s at 2 pulses per round: 50 rounds/s = 3000 rev/min.
      {"pulses per round", 2.0, 1.0, {{1000, 10}, {1100, 20}}, 3000.0, 1100},
      // 0.04 s after a rate no rate; 0.08 s after it one rate over all pulses since then.
      {"pulses accumulate", 1.0, 1.0, {{1000, 10}, {1100, 20}, {1140, 25}, {1180, 30}}, (6000.0 + 7500.0) / 2, 1180},
      {"a count unchanged keeps the value", 1.0, 1.0, {{1000, 10}, {1100, 20}, {1200, 20}, {1300, 20}}, 6000.0, 1100},
      {"the mean of the kept rates", 1.0, 1.0, {{1000, 10}, {1100, 11}, {1200, 13}}, 900.0, 1200},
      // A window of 0.1 s keeps two rates: the first (600) has left.
      {"only the last rates", 1.0, 0.1, {{1000, 10}, {1100, 11}, {1200, 13}, {1300, 16}}, (1200.0 + 1800.0) / 2, 1300},
      {"a lower count resets", 1.0, 1.0, {{1000, 10}, {1100, 20}, {1200, 5}}, 0.0, -1},
      {"and two readings rise again",
       1.0,
       1.0,
       {{1000, 10}, {1100, 20}, {1200, 5}, {1300, 15}, {1400, 25}},
       6000.0,
       1400},
      {"an earlier time resets", 1.0, 1.0, {{1000, 10}, {1100, 20}, {1050, 30}}, 0.0, -1},
      {"a gap beyond the window resets", 1.0, 1.0, {{1000, 10}, {1100, 20}, {2200, 30}}, 0.0, -1},
      {"a gap of the window does not", 1.0, 1.0, {{1000, 10}, {1100, 20}, {2100, 30}}, (6000.0 + 600.0) / 2, 2100},
      // Readings keep coming but the pulses have stopped: after the window the speed is 0.
      {"stopped pulses read 0 after the window",
       1.0,
       1.0,
       {{1000, 10}, {1100, 20}, {1500, 20}, {1900, 20}, {2200, 20}},
       0.0,
       -1},
      {"counts far apart", 1.0, 1.0, {{1000, -big}, {1500, -big + 1}, {2000, big}}, 0.0, 2000},
  };
  for (const Case& c : cases) {
    RpmAverager averager(c.pulsesPerRound, c.secondsToAverage);
    for (const auto& [ms, counter] : c.readings) {
      averager.NewDataReceived(counter, AtMs(ms));
    }
    if (std::string(c.what) == "counts far apart") {
      EXPECT_NEAR(averager.GetValue(), std::ldexp(1.0, 64) * 120.0, std::ldexp(1.0, 64) * 1e-5) << c.what;
    } else {
      EXPECT_NEAR(averager.GetValue(), c.value, std::abs(c.value) * 1e-6) << c.what;
      EXPECT_EQ(averager.GetRpmValue(), static_cast<float>(averager.GetValue())) << c.what;
    }
    EXPECT_EQ(averager.GetTimestampValue(), c.latestMs < 0 ? ZqTimestamp() : AtMs(c.latestMs)) << c.what;
  }
}

// A machine turning at a steady speed, read every `periodMs` (the count as a pulse input would
// hold it), and what the averager reads after `readMs`: at the shortest window the sensor
// panel offers, at low speeds whose pulses come further apart than the window, and once the
// pulses stop.
TEST(RpmAveragerTest, ReadsFastAndSlowMachinesAndZeroOnceThePulsesStop) {
  struct Case {
    const char* what;
    double secondsToAverage;
    double pulsesPerSecond;  // at one pulse per round
    long long periodMs;
    long long stopMs;  // the pulses stop here
    long long readMs;
    double value;
  };
  const Case cases[] = {
      {"60000 rpm, 0.05 s window, read every 10 ms", 0.05, 1000.0, 10, 100000, 2000, 60000.0},
      {"60000 rpm, 0.05 s window, read every 50 ms", 0.05, 1000.0, 50, 100000, 2000, 60000.0},
      {"30 rpm, 1 s window, read every 100 ms", 1.0, 0.5, 100, 100000, 20000, 30.0},
      {"30 rpm, 0.05 s window, read every 20 ms", 0.05, 0.5, 20, 100000, 20000, 30.0},
      {"30 rpm that stop: kept 3 s on", 1.0, 0.5, 100, 10000, 13000, 30.0},
      {"30 rpm that stop: 0 after twice the pulse interval", 1.0, 0.5, 100, 10000, 14500, 0.0},
      {"6000 rpm that stop: 0 after the window", 1.0, 100.0, 100, 10000, 11200, 0.0},
  };
  for (const Case& c : cases) {
    RpmAverager averager(1.0, c.secondsToAverage);
    for (long long ms = 0; ms <= c.readMs; ms += c.periodMs) {
      const long long turning = std::min(ms, c.stopMs);
      averager.NewDataReceived(static_cast<long long>(std::floor(c.pulsesPerSecond * turning / 1000.0 + 1e-9)),
                               AtMs(1000 + ms));
    }
    EXPECT_NEAR(averager.GetValue(), c.value, c.value * 1e-4) << c.what;
  }
}

TEST(RpmAveragerTest, FollowsASteadyRampOverItsWindow) {
  // 10 pulses per round, k pulses in the k-th 0.1 s: k rounds/s = 60 k rev/min.
  RpmAverager averager(10.0, 0.2);
  long long counter = 0;
  for (int k = 1; k <= 50; ++k) {
    counter += k;
    averager.NewDataReceived(counter, AtMs(100LL * k));
  }
  // The first reading primes; the last round(0.2 / 0.05) = 4 rates are k = 47 ... 50.
  EXPECT_NEAR(averager.GetValue(), 60.0 * (47 + 48 + 49 + 50) / 4.0, 1e-3);
  EXPECT_EQ(averager.GetTimestampValue(), AtMs(5000));
}

}  // namespace

}  // namespace rpm_averager_test
