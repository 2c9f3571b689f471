/*
 * Tests the beampattern calculation in ZqDsp, from preparing the array data to finding the edges
 * of the main lobe. The first tests build the array data by hand with OneArray and compare
 * CalculateBeampattern with hand-worked powers or with LiteralPower, a plain double-precision
 * version of the sum. One test lets Create derive the same data from a source and a beamforming
 * configuration. The later ones drive CalculateDbLevelInfo with SweepPowers, which replaces a real
 * pattern by a list of levels, and the last joins both halves through
 * CalculateDbLevelInfoSingleFrequency.
 */
#include "BeampatternTestFakes.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqErrorText.h"

#include <core/beamforming/beampattern/ZqBeampattern.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace {

using Data = std::shared_ptr<const ZqDsp::BeampatternCalculationArrayData>;

// One array of microphones at the given positions with one weight vector per subarray.
Data OneArray(const std::vector<ZqPoint3<float>>& positions, std::vector<float> responses,
              std::vector<std::vector<float>> weights) {
  // The group has one array without an offset, so positions are also the final ones. Entry s of
  // responses belongs to entry s of weights, and each inner vector holds one weight per microphone
  // in the order of positions.
  return std::make_shared<const ZqDsp::BeampatternCalculationArrayData>(
      MakeGroup({{0.0f, 0.0f, 0.0f}}),
      std::vector<ArrayDescription::MicrophoneElementVector>{MakeMicrophones(positions)}, std::move(responses),
      std::move(weights));
}

// The beampattern written out: |sum r w e^(i k (|p - x| - |s - x|))|^2 in double precision.
double LiteralPower(const std::vector<ZqPoint3<float>>& positions, const std::vector<float>& weights, double response,
                    double frequencyHz, double soundSpeedMps, ZqPoint3<float> point, ZqPoint3<float> steering) {
  // Wave number in radians per metre; times a path difference it gives a phase.
  const double k = 2.0 * std::numbers::pi * frequencyHz / soundSpeedMps;
  auto distance = [](ZqPoint3<float> a, ZqPoint3<float> b) {
    // One operand of each subtraction is widened first, so the difference is taken in double and
    // not in float.
    return std::sqrt(std::pow(double(a.x) - b.x, 2) + std::pow(double(a.y) - b.y, 2) + std::pow(double(a.z) - b.z, 2));
  };
  std::complex<double> sum;
  for (size_t m = 0; m < positions.size(); ++m) {
    // When point equals steering the two distances cancel and each phase is 0, so the power is
    // (response x sum of weights)^2. Many expectations below rest on this.
    sum +=
        response * weights[m] * std::polar(1.0, k * (distance(point, positions[m]) - distance(steering, positions[m])));
  }
  // std::norm is the squared magnitude, thus already a power.
  return std::norm(sum);
}

float Degrees(ZqAngle<float> angle) { return angle.Deg(); }

}  // namespace

// With a single term the phase drops out of the magnitude, and the power is the squared weight at
// any distance: nothing is attenuated on the way.
TEST(ZqBeampatternTest, OneMicrophoneHearsEveryPointAlike) {
  const Data data = OneArray({{0.0f, 0.0f, 0.0f}}, {1.0f}, {{1.0f}});
  const auto powers =
      ZqDsp::CalculateBeampattern(data, {{0, 0, 1}, {3, -2, 5}, {-1, 1, 0.5f}}, 2000.0, {0, 0, 2}, 343.5, {});
  for (const float power : powers) {
    EXPECT_NEAR(power, 1.0f, 1e-6f);
  }
}

// At 3435 Hz and 343.5 m/s the wavelength is 0.1 m, the same as the microphone spacing. The second
// point lies about 14 degrees off the steering direction, where the power is about 0.52.
TEST(ZqBeampatternTest, TwoMicrophonesPeakAtTheSteeringPoint) {
  const Data data = OneArray({{-0.05f, 0, 0}, {0.05f, 0, 0}}, {1.0f}, {{0.5f, 0.5f}});
  const auto powers = ZqDsp::CalculateBeampattern(data, {{0, 0, 2}, {0.5f, 0, 2}}, 3435.0, {0, 0, 2}, 343.5, {});
  EXPECT_NEAR(powers[0], 1.0f, 1e-6f);
  EXPECT_LT(powers[1], 1.0f);
  EXPECT_NEAR(powers[1],
              LiteralPower({{-0.05f, 0, 0}, {0.05f, 0, 0}}, {0.5f, 0.5f}, 1.0, 3435.0, 343.5, {0.5f, 0, 2}, {0, 0, 2}),
              1e-5);
}

TEST(ZqBeampatternTest, AGridMatchesTheLiteralFormula) {
  const auto positions = GridPositions(4, 0.04f);
  std::vector<float> weights(16);
  // Weights run from 0.04 to 0.08 in a cycle of five, which does not line up with the rows of
  // four, so mixed-up indices would show.
  for (size_t m = 0; m < 16; ++m) weights[m] = 0.04f + 0.01f * float(m % 5);
  const Data data = OneArray(positions, {0.8f}, {weights});
  const ZqPoint3<float> steering(0.3f, -0.2f, 1.5f);
  std::vector<ZqPoint3<float>> points;
  // Seven points from (-0.75, -0.3, 1.2) to (0.75, 0.3, 1.8), so the depth varies as well as the
  // direction.
  for (int i = -3; i <= 3; ++i) points.emplace_back(0.25f * float(i), 0.1f * float(i), 1.5f + 0.1f * float(i));
  const auto powers = ZqDsp::CalculateBeampattern(data, points, 5000.0, steering, 343.0, {});
  ASSERT_EQ(powers.size(), points.size());
  for (size_t j = 0; j < points.size(); ++j) {
    const double expected = LiteralPower(positions, weights, 0.8, 5000.0, 343.0, points[j], steering);
    // The weights add up to 0.94, so the power cannot exceed (0.8 x 0.94)^2, about 0.57. The
    // tolerance is therefore 2e-4 absolute for each point here.
    EXPECT_NEAR(powers[j], expected, 2e-4 * std::max(1.0, expected)) << "point " << j;
  }
}

// The limit itself is skipped: a response of 0.01 gives 0 and not 0.0001, while 0.0101 counts and
// gives its square. The point is the steering point and the weight 1, so nothing else affects the
// result.
TEST(ZqBeampatternTest, SkipsSubarraysThatPassOnePercentOrLess) {
  struct Case {
    float response;
    float expected;
  } cases[] = {{0.01f, 0.0f}, {0.0101f, 0.0101f * 0.0101f}, {0.0f, 0.0f}, {1.0f, 1.0f}};
  for (const auto& c : cases) {
    const Data data = OneArray({{0, 0, 0}}, {c.response}, {{1.0f}});
    EXPECT_FLOAT_EQ(ZqDsp::CalculateBeampattern(data, {{0, 0, 1}}, 1000.0, {0, 0, 1}, 343.5, {})[0], c.expected)
        << "response " << c.response;
  }
}

TEST(ZqBeampatternTest, LeavesOutDisabledMicrophonesAndZeroOrNanWeights) {
  // Weights 1, 2 and 4 give a different sum for each subset of microphones, so the power tells
  // which ones took part.
  const Data data = OneArray({{-0.1f, 0, 0}, {0, 0, 0}, {0.1f, 0, 0}}, {1.0f}, {{1.0f, 2.0f, 4.0f}});
  using Names = std::set<ArrayDescription::MicrophoneName>;
  // (1 + 2 + 4)^2 with no sets at all, which means that nothing is disabled.
  EXPECT_FLOAT_EQ(ZqDsp::CalculateBeampattern(data, {{0, 0, 1}}, 1000.0, {0, 0, 1}, 343.5, {})[0], 49.0f);
  // One set for the one array; without M2 the power is (1 + 2)^2.
  EXPECT_FLOAT_EQ(ZqDsp::CalculateBeampattern(data, {{0, 0, 1}}, 1000.0, {0, 0, 1}, 343.5,
                                              {Names{ArrayDescription::MicrophoneName("M2")}})[0],
                  9.0f);
  // The third weight alone remains, 3^2 = 9. A NaN that entered the sum would make the whole power
  // NaN.
  const Data sparse = OneArray({{-0.1f, 0, 0}, {0, 0, 0}, {0.1f, 0, 0}}, {1.0f}, {{0.0f, std::nanf(""), 3.0f}});
  EXPECT_FLOAT_EQ(ZqDsp::CalculateBeampattern(sparse, {{0, 0, 1}}, 1000.0, {0, 0, 1}, 343.5, {})[0], 9.0f);
}

// A weight vector runs through the microphones of all arrays in turn: array 0 reads entries 0 and
// 1, array 1 reads entry 2. Reading from the wrong entry or from the skipped subarray would change
// the sum of 8.
TEST(ZqBeampatternTest, EachArrayReadsItsOwnWeightsWhenSubarraysAreSkipped) {
  // Array 0 has two microphones, array 1 one; subarray 1 is skipped for both.
  const auto data = std::make_shared<const ZqDsp::BeampatternCalculationArrayData>(
      MakeGroup({{0, 0, 0}, {1, 0, 0}}),
      std::vector<ArrayDescription::MicrophoneElementVector>{MakeMicrophones({{0, 0, 0}, {0.1f, 0, 0}}),
                                                             MakeMicrophones({{0, 0, 0}})},
      std::vector<float>{1.0f, 0.0f}, std::vector<std::vector<float>>{{1.0f, 2.0f, 5.0f}, {7.0f, 7.0f, 7.0f}});
  // At the steering point every phase is 0: (1 + 2 + 5)^2.
  EXPECT_FLOAT_EQ(ZqDsp::CalculateBeampattern(data, {{0, 0, 2}}, 1000.0, {0, 0, 2}, 343.5, {})[0], 64.0f);
}

TEST(ZqBeampatternTest, RefusesMissingVectorsSetsAndWeights) {
  // Two arrays with one microphone each, so every list has a correct length that a case can fall
  // short of by one.
  const auto group = MakeGroup({{0, 0, 0}, {1, 0, 0}});
  const auto one = MakeMicrophones({{0, 0, 0}});
  const auto tooFewVectors = std::make_shared<const ZqDsp::BeampatternCalculationArrayData>(
      group, std::vector<ArrayDescription::MicrophoneElementVector>{one}, std::vector<float>{1.0f},
      std::vector<std::vector<float>>{{1.0f, 1.0f}});
  // Valid in itself; its case fails because one disabled set is passed for two arrays. An empty
  // list of sets is accepted, as the tests above show.
  const auto complete = std::make_shared<const ZqDsp::BeampatternCalculationArrayData>(
      group, std::vector<ArrayDescription::MicrophoneElementVector>{one, one}, std::vector<float>{1.0f},
      std::vector<std::vector<float>>{{1.0f, 1.0f}});
  const auto noWeights = std::make_shared<const ZqDsp::BeampatternCalculationArrayData>(
      group, std::vector<ArrayDescription::MicrophoneElementVector>{one, one}, std::vector<float>{},
      std::vector<std::vector<float>>{});
  const auto shortWeights = std::make_shared<const ZqDsp::BeampatternCalculationArrayData>(
      group, std::vector<ArrayDescription::MicrophoneElementVector>{one, one}, std::vector<float>{1.0f},
      std::vector<std::vector<float>>{{1.0f}});
  // Weights without a response for their subarray.
  const auto noResponse = std::make_shared<const ZqDsp::BeampatternCalculationArrayData>(
      group, std::vector<ArrayDescription::MicrophoneElementVector>{one, one}, std::vector<float>{},
      std::vector<std::vector<float>>{{1.0f, 1.0f}});
  struct Case {
    const char* name;
    Data data;
    ZqDsp::DisabledMicrophones disabled;
  } cases[] = {{"too few element vectors", tooFewVectors, {}},
               {"too few disabled sets", complete, {{}}},
               {"no weight vector", noWeights, {}},
               {"weight vector too short", shortWeights, {}},
               {"no response", noResponse, {}}};
  for (const auto& c : cases) {
    // "vector" is the text that std::vector::at throws in libc++. Other standard libraries word it
    // differently, so this comparison is tied to that one.
    EXPECT_EQ(ZqErrorText<std::out_of_range>([&] {
                ZqDsp::CalculateBeampattern(c.data, {{0, 0, 1}}, 1000.0, {0, 0, 1}, 343.5, c.disabled);
              }),
              "vector")
        << c.name;
  }
}

// Follows the data from a source and its configuration through Create to the power, and then the
// error for a source without arrays.
TEST(ZqBeampatternTest, PreparesTheSourceArraysWithTheirConfiguration) {
  auto source = std::make_shared<FakeStreamGroupSource>();
  source->SetArrayGroup(MakeArrayGroup({{"A"}}));
  const auto configuration = MakeConfigurationWithMicrophones({{-0.1f, 0, 0}, {0.1f, 0, 0}});
  auto array = std::make_shared<FakeArrayStreamGroup>("A", configuration);
  source->AddInputStreamGroup(array);
  const auto vectors = ArrayConfiguration::ExtractMicrophoneElementVectors({configuration});
  const auto group = source->GetArrayGroup();
  // Gives the weights 1 and 2, so that their order can be checked after Create has matched them to
  // the microphones by position.
  const auto beamforming =
      MakeDelayAndSum(44100.0, {WeightsFor(*group, vectors, [](size_t, size_t m) { return m + 1.0; })}, {0.5f});

  const Data data = ZqDsp::BeampatternCalculationArrayData::Create(source, beamforming, 5000.0);
  // Compares pointers: the data must hold the very group of the source.
  EXPECT_EQ(data->GetArrayGroup(), group);
  ASSERT_EQ(data->GetElementVectors().size(), 1u);
  EXPECT_EQ(data->GetElementVectors()[0].size(), 2u);
  // The fake filter has the same gain at each frequency, so 0.5 is expected whatever frequency
  // Create was given.
  EXPECT_EQ(data->GetFilterResponses(), std::vector<float>{0.5f});
  EXPECT_EQ(data->GetElementWeights(), (std::vector<std::vector<float>>{{1.0f, 2.0f}}));
  // (0.5 x 1 + 0.5 x 2)^2 at the steering point.
  EXPECT_FLOAT_EQ(ZqDsp::CalculateBeampattern(data, {{0, 0, 3}}, 5000.0, {0, 0, 3}, 343.5, {})[0], 2.25f);

  // A filter-and-sum configuration has only zero weights: no beam at all.
  const Data filterAndSum = ZqDsp::BeampatternCalculationArrayData::Create(source, MakeFilterAndSum(44100.0), 5000.0);
  // The zeros are exact because no term is added to the sum. The fake filter of this configuration
  // has gain 0 as well.
  EXPECT_EQ(ZqDsp::CalculateBeampattern(filterAndSum, {{0, 0, 3}, {1, 0, 3}}, 5000.0, {0, 0, 3}, 343.5, {}),
            (std::vector<float>{0.0f, 0.0f}));

  // This source never received a group or a stream. The expected text includes the signature of
  // Create, so it follows changes to its parameters.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              ZqDsp::BeampatternCalculationArrayData::Create(std::make_shared<FakeStreamGroupSource>(), beamforming,
                                                             5000.0);
            }),
            "static std::shared_ptr<ZqDsp::BeampatternCalculationArrayData> "
            "ZqDsp::BeampatternCalculationArrayData::Create(std::shared_ptr<StreamGroupSource>, std::shared_ptr<const "
            "BeamformingConfiguration>, FrequencyType<double>): No array configs provided.");
}

// --- Main-lobe edges --------------------------------------------------------------------------

namespace {

// A power function over the sweep of N points from -R to R at depth z on the x axis that gives
// levels[i] at sweep point i and fails the test when asked for a point outside the sweep.
struct SweepPowers {
  // Depth and half range have to match the steering point's z and the range passed to
  // CalculateDbLevelInfo, or the points are mapped to the wrong levels.
  explicit SweepPowers(std::vector<float> sweepLevels, float depth = 3.0f,
                       ZqAngle<float> sweepHalfRange = ZqAngle<float>::Deg(40.0f))
      : levels(std::move(sweepLevels)), z(depth), halfRange(sweepHalfRange) {}

  std::vector<float> levels;
  float z;
  ZqAngle<float> halfRange;

  // The function returned refers to this object and reads its levels at each call, so the object
  // must outlive it.
  std::function<float(const ZqPoint3<float>)> Function() {
    return [this](const ZqPoint3<float> p) {
      const size_t n = levels.size();
      // Recovers the sweep angle from x alone, so the function suits horizontal sweeps.
      const float angle = std::atan2(p.x, z);
      // N points span N - 1 steps, so at least two levels are needed: five over +-40 degrees lie
      // 20 degrees apart.
      const float step = 2.0f * halfRange.Rad() / float(n - 1);
      // Rounds to the nearest index, so small errors from going through tan and atan2 do not pick
      // a neighbour. With five points x = 0 gives 40 / 20 = 2, the middle one.
      const long i = std::lround((angle + halfRange.Rad()) / step);
      if (i < 0 || i >= long(n)) {
        // ADD_FAILURE marks the test as failed but does not leave the function, so a value still
        // has to be returned.
        ADD_FAILURE() << "asked for a point outside the sweep: x = " << p.x;
        return 0.0f;
      }
      return levels[size_t(i)];
    };
  }
};

}  // namespace

TEST(ZqBeampatternTest, FindsTheEdgesClosestToTheLevelDrop) {
  // 0.5 is 3.01 dB below the peak and 0.1 is 10 dB below, so the points next to the centre, at
  // +-20 degrees, fit a 3 dB drop best.
  SweepPowers powers{{0.1f, 0.5f, 1.0f, 0.5f, 0.1f}};
  const auto info =
      ZqDsp::CalculateDbLevelInfo(powers.Function(), ZqDsp::Horizontal, {0, 0, 3}, 3.0f, 5, ZqAngle<float>::Deg(40.0f));
  EXPECT_NEAR(Degrees(info.upperAngleOffset), 20.0f, 1e-4f);
  EXPECT_NEAR(Degrees(info.lowerAngleOffset), -20.0f, 1e-4f);
  EXPECT_NEAR(Degrees(info.steeringAngle), 0.0f, 1e-6f);
  // Edge points lie in the plane at the steering depth, so x = 3 tan(20 degrees), about 1.09.
  EXPECT_NEAR(info.upperPoint.x, 3.0f * std::tan(20.0f * std::numbers::pi_v<float> / 180.0f), 1e-5f);
  EXPECT_NEAR(info.lowerPoint.x, -3.0f * std::tan(20.0f * std::numbers::pi_v<float> / 180.0f), 1e-5f);
  EXPECT_FLOAT_EQ(info.upperPoint.z, 3.0f);
  EXPECT_FLOAT_EQ(info.upperPoint.y, 0.0f);
}

// A horizontal sweep varies x and keeps the y of the steering point; a vertical one varies y and
// keeps x. For (1, 0.5, 2) the steering angle is atan(1 / 2), about 26.6 degrees, or atan(0.5 /
// 2), about 14.0 degrees.
TEST(ZqBeampatternTest, PlacesTheSweepOnTheSteeringPointsLine) {
  struct Case {
    const char* name;
    ZqDsp::EvaluatedDirection direction;
    ZqPoint3<float> steering;
    float steeringDegrees;
    // Only the coordinate held fixed is compared: y for horizontal cases, x for the vertical one.
    ZqPoint3<float> crossOffset;
  } cases[] = {
      {"ahead", ZqDsp::Horizontal, {0, 0, 3}, 0.0f, {0, 0, 0}},
      {"right, horizontal",
       ZqDsp::Horizontal,
       {1, 0.5f, 2},
       std::atan(0.5f) * 180 / std::numbers::pi_v<float>,
       {0, 0.5f, 0}},
      {"left, horizontal",
       ZqDsp::Horizontal,
       {-1, 0.5f, 2},
       -std::atan(0.5f) * 180 / std::numbers::pi_v<float>,
       {0, 0.5f, 0}},
      {"right, vertical", ZqDsp::Vertical, {1, 0.5f, 2}, std::atan(0.25f) * 180 / std::numbers::pi_v<float>, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<ZqPoint3<float>> asked;
    // Stores each point asked for and answers with a constant level, as this test is about where
    // the points lie and not about the edges.
    auto record = [&](const ZqPoint3<float> p) {
      asked.push_back(p);
      return 1.0f;
    };
    const auto info = ZqDsp::CalculateDbLevelInfo(record, c.direction, c.steering, 3.0f, 5, ZqAngle<float>::Deg(40.0f));
    EXPECT_NEAR(Degrees(info.steeringAngle), c.steeringDegrees, 1e-4f) << c.name;
    for (const auto& p : asked) {
      EXPECT_FLOAT_EQ(p.z, c.steering.z) << c.name;
      if (c.direction == ZqDsp::Horizontal) {
        EXPECT_FLOAT_EQ(p.y, c.crossOffset.y) << c.name;
      } else {
        EXPECT_FLOAT_EQ(p.x, c.crossOffset.x) << c.name;
      }
    }
  }
}

// Seven points over 80 degrees lie 13.33 degrees apart. As the level never drops, both walks run
// on and stop at +-26.67 degrees.
TEST(ZqBeampatternTest, AFlatPatternEndsOneShortOfEachEndOfTheSweep) {
  SweepPowers powers{std::vector<float>(7, 2.0f)};
  const auto info =
      ZqDsp::CalculateDbLevelInfo(powers.Function(), ZqDsp::Horizontal, {0, 0, 3}, 3.0f, 7, ZqAngle<float>::Deg(40.0f));
  // Upper edge at point 5 (N - 2), lower at point 1.
  EXPECT_NEAR(Degrees(info.upperAngleOffset), 40.0f - 80.0f / 6.0f, 1e-4f);
  EXPECT_NEAR(Degrees(info.lowerAngleOffset), -40.0f + 80.0f / 6.0f, 1e-4f);
}

TEST(ZqBeampatternTest, NeverAsksForAPointBeyondTheSweep) {
  // The steering angle lies at or beyond the end of the sweep, so no sweep point follows the
  // last one at or below it; the level never falls by the drop before the end; odd and even
  // point counts.
  struct Case {
    // Steering at x = 10 and depth 3 means about 73 degrees, far past the 40 degrees of the sweep,
    // and the edge is then its last point. In the two "no drop" rows it is point N - 2: 20 degrees
    // with a step of 20, and 24 degrees with a step of 16.
    const char* name;
    std::vector<float> levels;
    ZqPoint3<float> steering;
    float upperDegrees;  // of the upper edge itself
  } cases[] = {
      {"steering beyond the end, rising", {0.1f, 0.2f, 0.4f, 0.8f, 1.0f}, {10, 0, 3}, 40.0f},
      {"steering at the end",
       {0.1f, 0.2f, 0.4f, 0.8f, 1.0f},
       {3.0f * std::tan(40.0f * std::numbers::pi_v<float> / 180), 0, 3},
       40.0f},
      {"no drop before the end, odd", {1.0f, 1.0f, 1.0f, 0.9f, 0.9f}, {0, 0, 3}, 20.0f},
      {"no drop before the end, even", {0.9f, 0.95f, 1.0f, 0.98f, 0.97f, 0.96f}, {0, 0, 3}, 24.0f},
      // The walk reaches the end without stopping: the edge stays one short of it.
      {"two points", {1.0f, 0.5f}, {0, 0, 3}, -40.0f},
  };
  for (const auto& c : cases) {
    // Besides the checks below, SweepPowers itself fails the test if a point outside the sweep is
    // asked for.
    SweepPowers powers{c.levels};
    ZqDsp::DbLevelInfo info;
    ASSERT_NO_THROW(info = ZqDsp::CalculateDbLevelInfo(powers.Function(), ZqDsp::Horizontal, c.steering, 3.0f,
                                                       c.levels.size(), ZqAngle<float>::Deg(40.0f)))
        << c.name;
    // The offset is relative to the steering angle, so adding that back gives the angle of the
    // edge in the sweep.
    EXPECT_NEAR(Degrees(info.upperAngleOffset + info.steeringAngle), c.upperDegrees, 1e-3f) << c.name;
  }
}

TEST(ZqBeampatternTest, RefusesAnUnknownDirectionAndASweepOfFewerThanTwoPoints) {
  auto flat = [](const ZqPoint3<float>) { return 1.0f; };
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] {
        // The cast makes a value outside the named directions, which must end in an error and not
        // in a sweep along some default axis.
        ZqDsp::CalculateDbLevelInfo(flat, static_cast<ZqDsp::EvaluatedDirection>(2), {0, 0, 3}, 3.0f, 5,
                                    ZqAngle<float>::Deg(40.0f));
      }),
      "ZqDsp::DbLevelInfo ZqDsp::CalculateDbLevelInfo(std::function<float (const ZqPoint3f)>, EvaluatedDirection, "
      "ZqPoint3f, float, size_t, ZqAnglef): Unknown enum value.");
  // The step divides by N - 1, which is 0 for one point and wraps around for zero points in
  // size_t.
  for (const size_t points : {size_t(0), size_t(1)}) {
    EXPECT_THROW(
        ZqDsp::CalculateDbLevelInfo(flat, ZqDsp::Horizontal, {0, 0, 3}, 3.0f, points, ZqAngle<float>::Deg(40.0f)),
        std::invalid_argument)
        << points << " points";
  }
  // Calling an empty std::function throws this exception by the language's own rules.
  EXPECT_THROW(ZqDsp::CalculateDbLevelInfo(nullptr, ZqDsp::Horizontal, {0, 0, 3}, 3.0f, 5, ZqAngle<float>::Deg(40.0f)),
               std::bad_function_call);
}

// Reported edge angles stop at +-89 degrees, while the edge points keep the true end of the sweep.
TEST(ZqBeampatternTest, ClampsEdgeAnglesButNotEdgePoints) {
  // Five points over +-89.6 degrees (step 44.8) with the peak at an end of the sweep.
  const ZqAngle<float> halfRange = ZqAngle<float>::Deg(89.6f);
  // About 143; a point clamped to 89 degrees would have x of about 57, so the check on the point
  // can tell the two apart.
  const float endX = std::tan(89.6f * std::numbers::pi_v<float> / 180.0f);
  const float steeringDegrees = std::atan(3.0f) * 180.0f / std::numbers::pi_v<float>;

  // The depth of 1 matches the z of the steering point, which lies at atan(3), about 71.6 degrees.
  SweepPowers right{{0.1f, 0.1f, 0.1f, 0.5f, 1.0f}, 1.0f, halfRange};
  const auto upper = ZqDsp::CalculateDbLevelInfo(right.Function(), ZqDsp::Horizontal, {3, 0, 1}, 3.0f, 5, halfRange);
  // The edge at 89.6 degrees is cut to 89, which leaves an offset of about 17.4 degrees instead of
  // 18.0.
  EXPECT_NEAR(Degrees(upper.upperAngleOffset), 89.0f - steeringDegrees, 1e-3f);
  // The lower edge is point 3 at 44.8 degrees. It is below the limit and stays as it is, which
  // gives an offset of about -26.8 degrees.
  EXPECT_NEAR(Degrees(upper.lowerAngleOffset), 44.8f - steeringDegrees, 1e-3f);
  EXPECT_NEAR(upper.upperPoint.x, endX, 0.01f * endX);

  // The mirror image of the case above: levels, steering point and the signs of the expected
  // angles are reversed, so the lower edge is now the clamped one.
  SweepPowers left{{1.0f, 0.5f, 0.1f, 0.1f, 0.1f}, 1.0f, halfRange};
  const auto lower = ZqDsp::CalculateDbLevelInfo(left.Function(), ZqDsp::Horizontal, {-3, 0, 1}, 3.0f, 5, halfRange);
  EXPECT_NEAR(Degrees(lower.steeringAngle), -steeringDegrees, 1e-3f);
  EXPECT_NEAR(Degrees(lower.lowerAngleOffset), -89.0f + steeringDegrees, 1e-3f);
  EXPECT_NEAR(Degrees(lower.upperAngleOffset), -44.8f + steeringDegrees, 1e-3f);
  EXPECT_NEAR(lower.lowerPoint.x, -endX, 0.01f * endX);
}

TEST(ZqBeampatternTest, FindsTheHalfPowerEdgesOfTwoMicrophonesAtOneFrequency) {
  // Two microphones d apart steered ahead: P(theta) = cos^2(pi f d sin(theta) / c) in the far
  // field, down 3 dB at sin(theta) = c / (4 f d).
  const Data data = OneArray({{-0.1f, 0, 0}, {0.1f, 0, 0}}, {1.0f}, {{0.5f, 0.5f}});
  // At 100 m the 0.2 m pair is practically in the far field, as the formula assumes. 241 points
  // over 120 degrees give a step of 0.5 degrees, which is also the tolerance below.
  const auto info = ZqDsp::CalculateDbLevelInfoSingleFrequency(data, ZqDsp::Horizontal, 1000.0, {0, 0, 100}, 343.5,
                                                               3.0f, 241, ZqAngle<float>::Deg(60.0f), {});
  // asin(343.5 / 800), about 25.4 degrees, well inside the sweep of +-60 degrees.
  const float expected = std::asin(343.5f / (4.0f * 1000.0f * 0.2f)) * 180.0f / std::numbers::pi_v<float>;
  EXPECT_NEAR(Degrees(info.upperAngleOffset), expected, 0.5f);
  EXPECT_NEAR(Degrees(info.lowerAngleOffset), -expected, 0.5f);
}
