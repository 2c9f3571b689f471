#include <core/sensor/RpmAverager.h>
#include <core/sensor/SensorAverager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

TEST(RpmAveragerTest, SaysWhatItsScaleIsPerSensorType) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"SensorTypeRpm", "Pulses per round"},
      {"SensorTypeMph", "Hz per mph"},
      {"SensorTypeKmh", "Hz per Km/h"},
  };
  for (const auto& [type, description] : cases) {
    const std::shared_ptr<SensorAverager> averager = RpmAverager::Create(1.0, 1.0, type);
    ASSERT_NE(averager, nullptr) << type;
    EXPECT_EQ(averager->GetScaleDescription(), description) << type;
  }
}

TEST(RpmAveragerTest, AveragingSpanIsAtLeastOneInterval) {
  struct Case {
    double seconds;
    double expected;
  };
  const std::vector<Case> cases = {{1.0, 1.0},  {0.05, 0.05}, {0.01, 0.05},
                                   {0.0, 0.05}, {-3.0, 0.05}, {std::numeric_limits<double>::quiet_NaN(), 0.05}};
  for (const Case& c : cases) {
    EXPECT_EQ(RpmAverager(1.0, c.seconds).GetSecondsToAverage(), c.expected) << c.seconds;
  }
}

TEST(RpmAveragerTest, ACloneHasTheSettingsButNoneOfTheReadings) {
  const std::shared_ptr<RpmAverager> original = RpmAverager::Create(2.0, 0.1, "SensorTypeMph");
  ASSERT_NE(original, nullptr);
  original->NewDataReceived(0, AtMs(0));
  original->NewDataReceived(10, AtMs(100));
  const std::unique_ptr<SensorAverager> clone = original->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetValue(), 0.0);
  EXPECT_EQ(clone->GetTimestampValue(), ZqTimestamp());
  EXPECT_EQ(clone->GetSecondsToAverage(), 0.1);
  EXPECT_EQ(clone->GetScaleDescription(), "Hz per mph");
  // 2 pulses per round, and an averaging span of two speeds: 6000 and 9000 are kept.
  for (const auto& [ms, counter] :
       std::vector<std::pair<long long, long long>>{{0, 0}, {100, 10}, {200, 30}, {300, 60}}) {
    clone->NewDataReceived(counter, AtMs(ms));
  }
  EXPECT_DOUBLE_EQ(clone->GetValue(), 7500.0);
  EXPECT_DOUBLE_EQ(original->GetValue(), 3000.0) << "the original is not fed by its clone";
  EXPECT_EQ(original->GetTimestampValue(), AtMs(100));
}

// Readings (milliseconds, counter) and what the averager answers after the last one.
TEST(RpmAveragerTest, DerivesSpeedsFromReadingsMoreThanAnIntervalApart) {
  struct Case {
    const char* what;
    double pulsesPerRound;
    double secondsToAverage;
    std::vector<std::pair<long long, long long>> readings;
    double value;
    long long latestMs;  // -1: no speed yet
  };
  const std::vector<Case> cases = {
      {"nothing read", 1.0, 1.0, {}, 0.0, -1},
      {"one reading gives no speed", 1.0, 1.0, {{0, 100}}, 0.0, -1},
      // 10 pulses in 0.1 s at 2 pulses per round: 50 rounds/s = 3000 rev/min.
      {"one speed", 2.0, 1.0, {{0, 0}, {100, 10}}, 3000.0, 100},
      {"exactly one interval apart is too close", 1.0, 1.0, {{0, 0}, {50, 10}}, 0.0, -1},
      // The close reading is skipped; the reference stays at 0 ms.
      {"a close reading is skipped", 1.0, 1.0, {{0, 0}, {30, 5}, {60, 6}}, 6 * 60 / 0.06, 60},
      {"going back in time is ignored", 1.0, 1.0, {{100, 0}, {0, 50}}, 0.0, -1},
      // Two speeds, 600 and 1200 rev/min, both kept over one second.
      {"mean of the kept speeds", 1.0, 1.0, {{0, 0}, {100, 1}, {200, 3}}, 900.0, 200},
      // Averaging over 0.1 s keeps two speeds: the first (600) has left.
      {"only the last speeds are kept", 1.0, 0.1, {{0, 0}, {100, 1}, {200, 3}, {300, 6}}, (1200.0 + 1800.0) / 2, 300},
      {"at least one speed is kept", 1.0, 0.0, {{0, 0}, {100, 1}, {200, 3}}, 1200.0, 200},
      {"a falling counter reads as 0", 1.0, 1.0, {{0, 100}, {100, 90}}, 0.0, 100},
      {"a negative mean reads as 0", 1.0, 1.0, {{0, 0}, {100, 1}, {200, -10}}, 0.0, 200},
      {"counters far apart",
       1.0,
       1.0,
       {{0, std::numeric_limits<long long>::min()}, {1000, std::numeric_limits<long long>::max()}},
       std::ldexp(1.0, 64) * 60.0,
       1000},
  };
  for (const Case& c : cases) {
    RpmAverager averager(c.pulsesPerRound, c.secondsToAverage);
    for (const auto& [ms, counter] : c.readings) {
      averager.NewDataReceived(counter, AtMs(ms));
    }
    EXPECT_NEAR(averager.GetValue(), c.value, std::abs(c.value) * 1e-12) << c.what;
    EXPECT_EQ(averager.GetTimestampValue(), c.latestMs < 0 ? ZqTimestamp() : AtMs(c.latestMs)) << c.what;
  }
}

TEST(RpmAveragerTest, FollowsASteadyRampOverItsSpan) {
  // 1 pulse per round; speed rises by 60 rev/min every 0.1 s: the counter advances by
  // k * 0.1 rounds in the k-th interval (k rounds/s).
  RpmAverager averager(10.0, 0.2);
  long long counter = 0;
  for (int k = 1; k <= 50; ++k) {
    counter += k;  // 10 pulses per round, k pulses per 0.1 s: k rounds/s = 60 k rev/min
    averager.NewDataReceived(counter, AtMs(100LL * k));
  }
  // The first reading is the reference; the last round(0.2 / 0.05) = 4 speeds are k = 47 ... 50.
  EXPECT_NEAR(averager.GetValue(), 60.0 * (47 + 48 + 49 + 50) / 4.0, 1e-9);
  EXPECT_EQ(averager.GetTimestampValue(), AtMs(5000));
}

}  // namespace
