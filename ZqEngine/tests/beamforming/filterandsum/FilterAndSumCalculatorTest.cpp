/*
 * Tests the filter-and-sum design on a small circular array with one microphone in its centre. The
 * helpers build the array, a matching configuration and a calculator; the tests then compare
 * designed filters with closed forms, with a second design or with the unit response expected at
 * the steering point. Two designs are covered: phase modes over the rings for steering points near
 * the array plane, and weighted delay-and-sum for the others. The update tests cover publishing:
 * parameters go in directly or through a queue, and finished filters are fetched as a copy, which
 * clears the flag for new ones. Tests that call the phase-mode functions by themselves must have
 * the Bessel tensors built first.
 */
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/beamforming/filterandsum/FilterAndSumCalculator.h>
#include <core/dsp/kernels/ZqDsp.h>

#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace filter_and_sum_calculator_test {

namespace {

using Complex = std::complex<float>;
using Element = ArrayDescription::MicrophoneElement;
using Parameters = FilterAndSumCalculator::FilterAndSumMutableParameters;

// With a filter length of 16 the bins lie 1000 Hz apart. Wavenumber times radius then grows by
// about 0.924 per bin and reaches about 7.39 at bin 8, far enough for high modes of an
// eight-element ring to drop out.
constexpr float kSampleRate = 16000.0f;
constexpr float kSoundSpeed = 340.0f;
constexpr float kRadius = 0.05f;

ZqAffineTransform<float> Identity() { return ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend); }

// The group holds a single array with index 0 and no offset, so group and array coordinates agree.
ArrayGroup MakeGroup() {
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  elements.emplace_back(0, "", Identity(), ArrayDescription::ArrayOutline());
  return ArrayGroup("Single", std::move(elements), {});
}

// The name is what a ring refers to, and the index follows the element's place in the vector.
Element MakeElement(int index, const std::string& name, ZqPoint3<float> position) {
  Element element;
  element.name = ArrayDescription::MicrophoneName(name);
  element.position = position;
  element.index = index;
  element.enabled = true;
  return element;
}

// ringSize elements "R<i>" on a circle in the plane z = 0, then one centre element "C".
std::vector<Element> MakeCircularArray(int ringSize) {
  std::vector<Element> elements;
  for (int i = 0; i < ringSize; ++i) {
    // Element 0 lies on the positive x axis and the others follow counterclockwise at equal steps,
    // 45 degrees apart for a ring of eight.
    const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(ringSize);
    elements.push_back(
        MakeElement(i, "R" + std::to_string(i), {kRadius * std::cos(angle), kRadius * std::sin(angle), 0.0f}));
  }
  // The centre element takes the index after the ring, so it is the last filter column. It belongs
  // to no ring, and it keeps the mass centre at the origin.
  elements.push_back(MakeElement(ringSize, "C", {0.0f, 0.0f, 0.0f}));
  return elements;
}

// One mapping entry per bin at the bin's wavenumber, each with the given orders and weights; a
// single ring over the ring elements; broadside weight 1 for every element.
FilterAndSumConfig MakeConfig(const std::vector<Element>& elements, int ringSize, int64_t filterLength,
                              const std::map<int32_t, float>& orders) {
  FilterAndSumConfig config;
  config.filterSize = filterLength;
  // A real filter of length N has N / 2 + 1 distinct bins: 9 for a length of 16.
  const int64_t bins = filterLength / 2 + 1;
  for (int64_t b = 0; b < bins; ++b) {
    // This is 2 pi f / c with f = b x sample rate / length. Bin 1 of 16 is 1000 Hz, about 18.5
    // rad/m.
    const float k = 2.0f * std::numbers::pi_v<float> * static_cast<float>(b) * kSampleRate /
                    static_cast<float>(filterLength) / kSoundSpeed;
    // The wavenumbers differ from bin to bin, so the map gets exactly one entry per bin, the count
    // the constructor asks for.
    config.phasemodeOrderMapping[k] = orders;
  }
  FilterAndSumConfig::RingParameters ring;
  ring.radius = kRadius;
  // Matches the first ring element, which lies at angle 0. The names below follow in order of
  // angle, as the design takes an element's angle from its place in the ring.
  ring.start_offset = 0.0f;
  for (int i = 0; i < ringSize; ++i) {
    ring.elements.emplace_back("R" + std::to_string(i), "");
  }
  config.ringParameters.push_back(ring);
  // The identity transform gives the right ids only because the array's mass centre is the origin
  // and the group does not move it. For an array off centre the keys would miss and the weights
  // would count as absent.
  for (const auto& element : elements) {
    config.broadsideElementWeighting[BeamformingConfig::MicrophonePositionId(element, Identity())] =
        std::vector<float>(static_cast<size_t>(bins), 1.0f);
  }
  return config;
}

std::unique_ptr<FilterAndSumCalculator> MakeCalculator(const FilterAndSumConfig& config,
                                                       const std::vector<Element>& elements) {
  return std::make_unique<FilterAndSumCalculator>(MakeGroup(), 0, kSoundSpeed, config, elements, kSampleRate);
}

// Includes both ends: a length of 16 gives 0, 1000, ... up to 8000 Hz, half the sample rate.
std::vector<float> BinFrequencies(int64_t filterLength) {
  std::vector<float> frequencies;
  for (int64_t b = 0; b <= filterLength / 2; ++b) {
    frequencies.push_back(static_cast<float>(b) * kSampleRate / static_cast<float>(filterLength));
  }
  return frequencies;
}

// Compares the magnitude of each complex difference; a tolerance of 0 asks for equal values. A
// failed ASSERT leaves only this helper, so the calling test carries on.
void ExpectMatricesNear(const ZqMatrix<Complex>& actual, const ZqMatrix<Complex>& expected, float tolerance) {
  ASSERT_EQ(actual.GetNumberOfRows(), expected.GetNumberOfRows());
  ASSERT_EQ(actual.GetNumberOfColumns(), expected.GetNumberOfColumns());
  for (int r = 0; r < actual.GetNumberOfRows(); ++r) {
    for (int c = 0; c < actual.GetNumberOfColumns(); ++c) {
      EXPECT_NEAR(std::abs(actual.At(r, c) - expected.At(r, c)), 0.0f, tolerance) << "row " << r << " column " << c;
    }
  }
}

// The expected error is the full text of the exception.
struct ConstructionCase {
  int64_t filterLength;
  int mappingEntries;
  const char* error;  // nullptr: constructs
};

class FilterAndSumConstructionTest : public testing::TestWithParam<ConstructionCase> {};

TEST_P(FilterAndSumConstructionTest, ChecksFilterLengthAndBins) {
  const ConstructionCase& c = GetParam();
  const auto elements = MakeCircularArray(4);
  FilterAndSumConfig config;
  config.filterSize = c.filterLength;
  // The keys just have to differ, because the constructor is tested on the number of entries.
  // Rings and broadside weights stay empty, which it accepts.
  for (int i = 0; i < c.mappingEntries; ++i) {
    config.phasemodeOrderMapping[static_cast<float>(i)] = {{0, 1.0f}};
  }
  if (c.error == nullptr) {
    EXPECT_NO_THROW(MakeCalculator(config, elements));
    return;
  }
  // Another exception type is not caught here and fails the test as well.
  try {
    MakeCalculator(config, elements);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), c.error);
  }
}

// In the cases with lengths 0 and 6 the entry count fits length / 2 + 1 (1 and 4), so only the
// power of two can fail. Length 8 needs 5 entries and gets 4. Length 1 is a valid power of two
// with a single bin.
INSTANTIATE_TEST_SUITE_P(Lengths, FilterAndSumConstructionTest,
                         testing::Values(ConstructionCase{1, 1, nullptr}, ConstructionCase{16, 9, nullptr},
                                         ConstructionCase{0, 1, "Filter length must be a power of 2"},
                                         ConstructionCase{6, 4, "Filter length must be a power of 2"},
                                         ConstructionCase{8, 4, "(Filter length / 2 + 1) != frequency bins"}));

TEST(FilterAndSumCalculatorTest, MissingArrayGroupElementFails) {
  const auto elements = MakeCircularArray(4);
  const auto config = MakeConfig(elements, 4, 8, {{1, 1.0f}});
  // The group's only element has index 0, so asking for index 1 throws while the calculator is
  // being constructed.
  EXPECT_THROW(FilterAndSumCalculator(MakeGroup(), 1, kSoundSpeed, config, elements, kSampleRate), std::out_of_range);
}

// The orders map a phase-mode order to its share in the mix; the shares of each case add up to 1.
struct SteeringCase {
  const char* name;
  ZqPoint3<float> point;
  std::map<int32_t, float> orders;
};

class FilterAndSumSteeringTest : public testing::TestWithParam<SteeringCase> {};

// The response towards the steering point is 1 in every bin, in both designs.
TEST_P(FilterAndSumSteeringTest, UnitResponseAtTheSteeringPoint) {
  const SteeringCase& c = GetParam();
  constexpr int64_t kLength = 32;
  const auto elements = MakeCircularArray(8);
  auto calculator = MakeCalculator(MakeConfig(elements, 8, kLength, c.orders), elements);
  const auto frequencies = BinFrequencies(kLength);
  const std::vector<ZqPoint3<float>> points{c.point};
  // Rows are points and columns are frequencies. No tensors are built by hand beforehand, as the
  // beam pattern call does not need that from its caller.
  const ZqMatrix<float> pattern = calculator->CalculateBeampattern(c.point, frequencies, points);
  ASSERT_EQ(pattern.GetNumberOfRows(), 1);
  ASSERT_EQ(pattern.GetNumberOfColumns(), static_cast<int>(frequencies.size()));
  for (int i = 0; i < pattern.GetNumberOfColumns(); ++i) {
    EXPECT_NEAR(pattern.At(0, i), 1.0f, 1e-5f) << "bin " << i;
  }
  // A beam pattern uses a design of its own: it neither publishes filters nor raises the flag.
  EXPECT_FALSE(calculator->HasNewBeamformingFilters());
  EXPECT_EQ(calculator->GetBeamformingFilters().GetNumberOfElements(), 0);
}

// The raised endfire point lies at about 8 degrees, atan(0.2 / 1.41), and so still takes the
// phase-mode design, while the 45 degree point does not. The case names become part of the test
// names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Directions, FilterAndSumSteeringTest,
    testing::Values(SteeringCase{"EndfireOnX", {2.0f, 0.0f, 0.0f}, {{1, 1.0f}}},
                    SteeringCase{"EndfireMixedOrders", {-1.0f, 1.5f, 0.0f}, {{0, 0.2f}, {1, 0.3f}, {3, 0.5f}}},
                    SteeringCase{"EndfireSlightlyRaised", {1.0f, 1.0f, 0.2f}, {{2, 1.0f}}},
                    SteeringCase{"Broadside45", {0.0f, 1.0f, 1.0f}, {{1, 1.0f}}},
                    SteeringCase{"BroadsideOnAxis", {0.0f, 0.0f, 2.0f}, {{1, 1.0f}}}),
    [](const testing::TestParamInfo<SteeringCase>& info) { return std::string(info.param.name); });

// Elevations of 15 degrees and less take the phase-mode design: its filters differ from the
// weighted delay-and-sum ones; without ring elements the plane point is broadside too.
TEST(FilterAndSumCalculatorTest, ChoosesDesignByElevationAndRings) {
  constexpr int64_t kLength = 16;
  const auto elements = MakeCircularArray(8);
  auto withRings = MakeConfig(elements, 8, kLength, {{2, 1.0f}});
  auto withoutRings = withRings;
  withoutRings.ringParameters.clear();
  // The rings stay but name no microphone of the array. Such a ring must count as no ring at all.
  auto unknownNames = withRings;
  for (auto& entry : unknownNames.ringParameters[0].elements) {
    entry.first = "X" + entry.first;
  }
  auto ringed = MakeCalculator(withRings, elements);
  auto plain = MakeCalculator(withoutRings, elements);
  auto unmatched = MakeCalculator(unknownNames, elements);
  EXPECT_TRUE(ringed->HasConcentricElements());
  EXPECT_FALSE(plain->HasConcentricElements());
  EXPECT_FALSE(unmatched->HasConcentricElements());
  // The designs below are called directly and not through an update, so the tensors are built
  // here. The third calculator never designs anything.
  ringed->UpdateBesselTensors();
  plain->UpdateBesselTensors();

  const float distance = 2.0f;
  const float at15 = 15.0f * std::numbers::pi_v<float> / 180.0f;
  const ZqPoint3<float> inPlane{distance, 0.0f, 0.0f};
  // The angle is 0.001 rad, about 0.06 degrees, below the limit, so that float rounding cannot
  // push the point to the other side.
  const ZqPoint3<float> justInside{distance * std::cos(at15 - 1e-3f), 0.0f, distance * std::sin(at15 - 1e-3f)};
  const ZqPoint3<float> raised{0.0f, 1.0f, 1.0f};
  // Shows from outside which design was used. The calculator without rings can only use
  // delay-and-sum, so a coefficient that differs by more than 1e-6 means that the ringed one took
  // the phase modes.
  const auto isEndfire = [&](const ZqPoint3<float>& point) {
    const auto a = ringed->CalculateBeamformingFiltersForSteeringDirection(point, {}, nullptr);
    const auto b = plain->CalculateBeamformingFiltersForSteeringDirection(point, {}, nullptr);
    for (int i = 0; i < a.GetNumberOfElements(); ++i) {
      if (std::abs(a.At(i) - b.At(i)) > 1e-6f) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(isEndfire(inPlane));
  EXPECT_TRUE(isEndfire(justInside));
  EXPECT_FALSE(isEndfire(raised));
  EXPECT_FALSE(isEndfire({0.0f, 0.0f, 1.0f}));
}

// Bin 0 holds only the order-0 mode: 1 / ((2N + 1) x number of ring entries) everywhere.
TEST(FilterAndSumCalculatorTest, PhasemodeFiltersAtBinZero) {
  const auto elements = MakeCircularArray(8);
  auto calculator = MakeCalculator(MakeConfig(elements, 8, 16, {{3, 1.0f}}), elements);
  calculator->UpdateBesselTensors();
  // The order is given by the caller and does not have to appear in the configured mapping, which
  // holds only order 3. Order 1 gives 1 / (3 x 8), about 0.0417, and order 3 gives 1 / (7 x 8),
  // about 0.0179. The azimuth of 0.7 must have no influence, as order 0 has no dependence on
  // angle.
  for (unsigned long order : {0UL, 1UL, 3UL}) {
    const auto filters = calculator->CalculateFrequencyInvariantPhasemodeFilters(0.7f, 0, order);
    // The outer index is the ring and the inner one the element within it.
    ASSERT_EQ(filters.size(), 1u);
    ASSERT_EQ(filters[0].size(), 8u);
    for (const Complex value : filters[0]) {
      EXPECT_NEAR(value.real(), 1.0f / (static_cast<float>(2 * order + 1) * 8.0f), 1e-7f);
      EXPECT_NEAR(value.imag(), 0.0f, 1e-7f);
    }
  }
}

// The phase-mode filters of one ring against the closed form with the standard library's Bessel
// functions: sum over |m| <= N of (-j)^m e^(j m (alpha + 2 pi e / n)) J_m(k rho) / (n J_m(k rho)^2)
// e^(-j m phi) / (2N + 1), the modes above (n - 1) / 2 or with k rho > n - |m| left out.
TEST(FilterAndSumCalculatorTest, PhasemodeFiltersMatchClosedForm) {
  constexpr int kRing = 8;
  constexpr int64_t kLength = 16;
  const auto elements = MakeCircularArray(kRing);
  auto config = MakeConfig(elements, kRing, kLength, {{3, 1.0f}});
  // The microphones themselves still start at angle 0. The expected values use 0.3, so the filters
  // must follow the configured offset and not the positions.
  config.ringParameters[0].start_offset = 0.3f;
  auto calculator = MakeCalculator(config, elements);
  calculator->UpdateBesselTensors();
  const float phi = -1.1f;
  // Starts at 1 because bin 0 is covered by the test above.
  for (unsigned long bin = 1; bin <= kLength / 2; ++bin) {
    const double k = 2.0 * std::numbers::pi * bin * kSampleRate / kLength / kSoundSpeed;
    const double x = k * kRadius;
    for (unsigned long order : {1UL, 3UL}) {
      const auto filters = calculator->CalculateFrequencyInvariantPhasemodeFilters(phi, bin, order);
      for (int e = 0; e < kRing; ++e) {
        std::complex<double> expected = 0.0;
        for (int m = -static_cast<int>(order); m <= static_cast<int>(order); ++m) {
          // With eight elements the highest mode is (8 - 1) / 2 = 3. At bin 6, x is about 5.54:
          // mode 3 is dropped as 5.54 > 5, while mode 2 stays as 5.54 < 6. The limits must agree
          // with the calculator's, or whole terms would differ.
          if (std::abs(m) > (kRing - 1) / 2 || x > kRing - std::abs(m)) {
            continue;
          }
          // std::cyl_bessel_j takes no negative order, so J of -m is derived as (-1)^m J of m. In
          // C++ a negative odd number modulo 2 is -1, hence the comparison with 0.
          const double j = std::cyl_bessel_j(std::abs(m), x) * ((m < 0 && (m % 2) != 0) ? -1.0 : 1.0);
          // Guards the division by j squared below.
          if (j == 0.0) {
            continue;
          }
          // The middle term, -m pi / 2, is the factor (-j)^m written as a phase.
          const double angle = m * (0.3 + 2.0 * std::numbers::pi * e / kRing) - m * std::numbers::pi / 2 - m * phi;
          expected += std::polar(1.0, angle) * (j / (kRing * j * j)) / static_cast<double>(2 * order + 1);
        }
        // The filters contain 1 / J, which grows large near a zero of the Bessel function. There
        // the tolerance scales with the value; below a magnitude of 1 it stays absolute.
        const double tolerance = 1e-5 * std::max(1.0, std::abs(expected));
        EXPECT_NEAR(filters[0][static_cast<size_t>(e)].real(), expected.real(), tolerance) << bin << " " << order;
        EXPECT_NEAR(filters[0][static_cast<size_t>(e)].imag(), expected.imag(), tolerance) << bin << " " << order;
      }
    }
  }
}

// A ring of four resolves orders -1 .. 1 only, so asking for order 2 adds nothing but the
// normalisation: F(2) x 5 == F(1) x 3.
TEST(FilterAndSumCalculatorTest, SmallRingResolvesLowOrdersOnly) {
  // The highest mode of four elements is (4 - 1) / 2 = 1 in integer division. Both orders
  // therefore sum the same modes and are divided by 3 and by 5, which the factors below undo.
  const auto elements = MakeCircularArray(4);
  auto calculator = MakeCalculator(MakeConfig(elements, 4, 16, {{2, 1.0f}}), elements);
  calculator->UpdateBesselTensors();
  for (unsigned long bin = 1; bin < 9; ++bin) {
    const auto first = calculator->CalculateFrequencyInvariantPhasemodeFilters(0.4f, bin, 1);
    const auto second = calculator->CalculateFrequencyInvariantPhasemodeFilters(0.4f, bin, 2);
    for (size_t e = 0; e < 4; ++e) {
      EXPECT_NEAR(std::abs(second[0][e] * 5.0f - first[0][e] * 3.0f), 0.0f, 1e-5f);
    }
  }
}

// Broadside: an element without a weight gets 0; a set cancellation flag gives an empty matrix;
// delays of the wrong length fail.
TEST(FilterAndSumCalculatorTest, BroadsideWeightsCancellationAndDelayErrors) {
  const auto elements = MakeCircularArray(8);
  auto config = MakeConfig(elements, 8, 16, {{1, 1.0f}});
  // Removes the weight of ring element 3 while the microphone stays in the array, so its column
  // must still exist.
  config.broadsideElementWeighting.erase(BeamformingConfig::MicrophonePositionId(elements[3], Identity()));
  auto calculator = MakeCalculator(config, elements);
  // This point is broadside, and that design works without tensors being built first.
  const auto filters = calculator->CalculateBeamformingFiltersForSteeringDirection({0.0f, 0.0f, 1.0f}, {}, nullptr);
  // The two nines have different origins: the rows are the 16 / 2 + 1 bins, and the columns are
  // the eight ring elements plus the centre.
  ASSERT_EQ(filters.GetNumberOfRows(), 9);
  ASSERT_EQ(filters.GetNumberOfColumns(), 9);
  for (int b = 0; b < 9; ++b) {
    EXPECT_EQ(filters.At(b, 3), Complex(0.0f, 0.0f));
    EXPECT_NE(filters.At(b, 2), Complex(0.0f, 0.0f));
  }
  // The flag is already set when the call starts, so the outcome does not depend on timing.
  // Callers have to tell the empty matrix from a real design.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(calculator->CalculateBeamformingFiltersForSteeringDirection({1.0f, 0.0f, 0.0f}, {}, &cancel)
                .GetNumberOfElements(),
            0);
  // Three delays for nine microphones. Only an empty vector asks for delays from the geometry; any
  // other length must match the number of elements.
  const std::vector<float> wrongDelays(3, 0.0f);
  try {
    calculator->CalculateBeamformingFiltersForSteeringDirection({1.0f, 0.0f, 0.0f}, wrongDelays, nullptr);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Time delays size does not match number of microphone elements");
  }
}

// Given delays are used as they stand: the delays of the geometry give the same filters.
TEST(FilterAndSumCalculatorTest, GivenDelaysEqualGeometryDelays) {
  const auto elements = MakeCircularArray(8);
  auto calculator = MakeCalculator(MakeConfig(elements, 8, 16, {{2, 1.0f}}), elements);
  calculator->UpdateBesselTensors();
  const ZqPoint3<float> point{1.5f, -0.5f, 0.0f};
  // These must be computed with the same transform, sound speed and sample rate the calculator was
  // made with, or the two designs would differ.
  const auto delays = ZqDsp::CalculateTimeDelays(elements, point, Identity(), kSoundSpeed, kSampleRate);
  ExpectMatricesNear(calculator->CalculateBeamformingFiltersForSteeringDirection(point, delays, nullptr),
                     calculator->CalculateBeamformingFiltersForSteeringDirection(point, {}, nullptr), 1e-7f);
}

TEST(FilterAndSumCalculatorTest, BeampatternBinsAndEmptyRequests) {
  constexpr int64_t kLength = 16;
  const auto elements = MakeCircularArray(8);
  auto calculator = MakeCalculator(MakeConfig(elements, 8, kLength, {{1, 1.0f}}), elements);
  const ZqPoint3<float> steering{2.0f, 0.0f, 0.0f};
  const std::vector<ZqPoint3<float>> points{steering, {0.0f, 2.0f, 0.0f}, {-2.0f, 0.0f, 0.0f}};
  // With no frequencies there are no columns, and with no points there are no rows; neither
  // request is an error.
  const std::vector<float> none;
  EXPECT_EQ(calculator->CalculateBeampattern(steering, none, points).GetNumberOfColumns(), 0);
  EXPECT_EQ(calculator->CalculateBeampattern(steering, BinFrequencies(kLength), {}).GetNumberOfRows(), 0);
  // Away from the steering point the beam is weaker.
  const std::vector<float> one{4000.0f};
  const auto pattern = calculator->CalculateBeampattern(steering, one, points);
  EXPECT_NEAR(pattern.At(0, 0), 1.0f, 1e-5f);
  // Point 2 lies opposite the steering point. The value is a power, so 0.5 means about 3 dB down.
  EXPECT_LT(pattern.At(2, 0), 0.5f);
  // 500 Hz lies between bins 0 and 1 (1000 Hz apart): the lower bin's filters are used, so the
  // value equals that of a point response with bin 0's filters at 500 Hz.
  const ZqMatrix<Complex> filters = calculator->CalculateBeamformingFiltersForSteeringDirection(steering, {}, nullptr);
  // 20000 Hz lies above the last bin at 8000 Hz; it uses the filters of that bin, number 8, and
  // does not fail.
  const std::vector<float> between{500.0f, 20000.0f};
  const auto tie = calculator->CalculateBeampattern(steering, between, points);
  for (int j = 0; j < 3; ++j) {
    const auto delays =
        ZqDsp::CalculateTimeDelays(elements, points[static_cast<size_t>(j)], Identity(), kSoundSpeed, kSampleRate);
    for (int i = 0; i < 2; ++i) {
      const int bin = i == 0 ? 0 : 8;
      std::complex<double> d = 0.0;
      for (int e = 0; e < 9; ++e) {
        // The filters come from the chosen bin but the phase uses the requested frequency itself.
        // The delays are in seconds, as they are multiplied by a frequency in Hz.
        d +=
            std::complex<double>(filters.At(bin, e)) *
            std::polar(1.0, -2.0 * std::numbers::pi * between[static_cast<size_t>(i)] * delays[static_cast<size_t>(e)]);
      }
      // Each filter carries a factor of 1 / length, so the power is scaled by the length squared:
      // a response of 1 / 16 becomes 1.
      EXPECT_NEAR(tie.At(j, i), std::norm(d) * kLength * kLength, 1e-4) << j << " " << i;
    }
  }
}

TEST(FilterAndSumUpdateTest, DirectUpdatePublishesAndClearsFlag) {
  const auto elements = MakeCircularArray(8);
  auto calculator = MakeCalculator(MakeConfig(elements, 8, 16, {{1, 1.0f}}), elements);
  // Nothing is published before the first update, and fetching then gives an empty matrix.
  EXPECT_EQ(calculator->GetBeamformingFilters().GetNumberOfElements(), 0);
  EXPECT_FALSE(calculator->HasNewBeamformingFilters());

  const Parameters parameters{{2.0f, 1.0f, 0.0f}, kSoundSpeed, {}};
  // In the direct mode the design is finished when the call returns, so the flag can be checked
  // without waiting.
  calculator->SetMutableParameters(parameters, FilterAndSumCalculator::Direct);
  EXPECT_TRUE(calculator->HasNewBeamformingFilters());
  ZqMatrix<Complex> filters = calculator->GetBeamformingFilters();
  // Fetching the filters is what clears the flag. A reader that checks the flag first therefore
  // sees each new design once.
  EXPECT_FALSE(calculator->HasNewBeamformingFilters());
  // The tolerance is 0 because the same design is computed twice from the same inputs. Calling the
  // design function directly publishes nothing.
  ExpectMatricesNear(
      filters, calculator->CalculateBeamformingFiltersForSteeringDirection(parameters.steeringDirection, {}, nullptr),
      0.0f);
  // The copy is deep.
  filters.At(0, 0) = Complex(99.0f, 0.0f);
  EXPECT_NE(calculator->GetBeamformingFilters().At(0, 0), Complex(99.0f, 0.0f));
  EXPECT_EQ(calculator->GetMutableParameters().steeringDirection.x, 2.0f);
}

// A new sound speed rebuilds the phase-mode tensors before the next design; the same one does not.
TEST(FilterAndSumUpdateTest, SoundSpeedChangeRebuildsTensors) {
  const auto elements = MakeCircularArray(8);
  auto calculator = MakeCalculator(MakeConfig(elements, 8, 16, {{1, 1.0f}}), elements);
  calculator->SetMutableParameters({{2.0f, 0.0f, 0.0f}, kSoundSpeed, {}}, FilterAndSumCalculator::Direct);
  // Reads the phase-mode filters from the tensors the update just built. At bin 4, wavenumber
  // times radius is about 3.70 at 340 m/s and about 4.19 at 300 m/s, so a stale tensor would show
  // as equal values.
  const auto before = calculator->CalculateFrequencyInvariantPhasemodeFilters(0.0f, 4, 1);
  calculator->SetMutableParameters({{2.0f, 0.0f, 0.0f}, 300.0, {}}, FilterAndSumCalculator::Direct);
  const auto after = calculator->CalculateFrequencyInvariantPhasemodeFilters(0.0f, 4, 1);
  EXPECT_GT(std::abs(before[0][0] - after[0][0]), 1e-6f);
  // The response at the steering point stays 1 with the new speed.
  const std::vector<float> frequencies = BinFrequencies(16);
  const std::vector<ZqPoint3<float>> points{{2.0f, 0.0f, 0.0f}};
  // The steering delays must follow the new speed too; with filters and delays at different speeds
  // the response would move away from 1.
  const auto pattern = calculator->CalculateBeampattern(points[0], frequencies, points);
  for (int i = 0; i < pattern.GetNumberOfColumns(); ++i) {
    EXPECT_NEAR(pattern.At(0, i), 1.0f, 1e-5f);
  }
}

// A failed design reaches the caller and the log, and leaves the published filters alone.
TEST(FilterAndSumUpdateTest, FailedDesignKeepsPublishedFiltersAndIsLogged) {
  const auto elements = MakeCircularArray(8);
  auto calculator = MakeCalculator(MakeConfig(elements, 8, 16, {{1, 1.0f}}), elements);
  calculator->SetMutableParameters({{2.0f, 0.0f, 0.0f}, kSoundSpeed, {}}, FilterAndSumCalculator::Direct);
  // This fetch also clears the flag, so the later check that it is false shows that the failed
  // update did not raise it.
  const auto published = calculator->GetBeamformingFilters();
  ZqLogCapture log;
  // Two delays do not match the nine microphones. In the direct mode the exception is passed on to
  // the caller after it has been logged.
  EXPECT_THROW(
      calculator->SetMutableParameters({{0.0f, 2.0f, 0.0f}, kSoundSpeed, {0.0f, 0.0f}}, FilterAndSumCalculator::Direct),
      std::runtime_error);
  EXPECT_FALSE(calculator->HasNewBeamformingFilters());
  ExpectMatricesNear(calculator->GetBeamformingFilters(), published, 0.0f);
  EXPECT_EQ(log.Count("Time delays size does not match"), 1u);

  // In the queued mode the failure is logged on the queue; a good update afterwards publishes.
  calculator->SetMutableParameters({{0.0f, 2.0f, 0.0f}, kSoundSpeed, {0.0f}}, FilterAndSumCalculator::Queued);
  ASSERT_TRUE(log.WaitFor("Time delays size does not match"));
  // The direct failure already left one such line in the log, so only a count of two proves that
  // the queued one has run. Waiting here also means that the good update is sent after the bad one
  // has failed.
  ASSERT_TRUE(ZqWaitUntil([&] { return log.Count("Time delays size does not match") == 2u; }));
  calculator->SetMutableParameters({{0.0f, 2.0f, 0.0f}, kSoundSpeed, {}}, FilterAndSumCalculator::Queued);
  // The good update must still be designed and published, so an earlier failure may not stop the
  // queue.
  ASSERT_TRUE(ZqWaitUntil([&] { return calculator->HasNewBeamformingFilters(); }));
  EXPECT_EQ(calculator->GetBeamformingFilters().GetNumberOfRows(), 9);
}

// Steering from one thread in the queued mode while another takes filters: every published
// matrix is a full design, and the last one is that of the last parameters.
TEST(FilterAndSumUpdateTest, QueuedBurstPublishesOnlyCompleteDesigns) {
  const auto elements = MakeCircularArray(8);
  // A length of 64 gives 33 bins, and every steering point below lies in the array plane, so each
  // design uses the phase modes.
  auto calculator = MakeCalculator(MakeConfig(elements, 8, 64, {{1, 0.5f}, {3, 0.5f}}), elements);
  std::atomic<bool> done{false};
  std::atomic<int> emptyPublished{0};
  std::thread reader([&] {
    while (!done.load()) {
      // The flag is read first, as an empty matrix is normal before the first design. Once the
      // flag is up, a matrix without rows would mean that something unfinished was published.
      if (calculator->HasNewBeamformingFilters() && calculator->GetBeamformingFilters().GetNumberOfRows() == 0) {
        ++emptyPublished;
      }
    }
  });
  ZqPoint3<float> last;
  // Steps of 0.05 rad take the steering point about one and a half times around the array, so
  // neighbouring designs differ and a stale final result can be noticed.
  for (int i = 0; i < 200; ++i) {
    const float angle = 0.05f * static_cast<float>(i);
    last = {2.0f * std::cos(angle), 2.0f * std::sin(angle), 0.0f};
    calculator->SetMutableParameters({last, kSoundSpeed, {}}, FilterAndSumCalculator::Queued);
  }
  // The tensors may not be built yet when the queue has not started.
  calculator->UpdateBesselTensors();
  // Computed on the same calculator while its queue may still be working, so the design function
  // must cope with running beside queued updates.
  const auto expected = calculator->CalculateBeamformingFiltersForSteeringDirection(last, {}, nullptr);
  // The tolerance below is taken relative to the largest coefficient, since the size of the
  // filters depends on the design.
  float largest = 0.0f;
  for (int i = 0; i < expected.GetNumberOfElements(); ++i) {
    largest = std::max(largest, std::abs(expected.At(i)));
  }
  ZqMatrix<Complex> latest;
  // Designs for earlier steering points may still be published while this polls, so a mismatch
  // only means trying again until the wait runs out.
  const bool settled = ZqWaitUntil([&] {
    latest = calculator->GetBeamformingFilters();
    // Before the first design is published the matrix is empty, and comparing its elements would
    // prove nothing.
    if (latest.GetNumberOfRows() != expected.GetNumberOfRows()) {
      return false;
    }
    for (int i = 0; i < latest.GetNumberOfElements(); ++i) {
      // Sums may run in another order on other data alignments.
      if (std::abs(latest.At(i) - expected.At(i)) > 1e-5f * largest) {
        return false;
      }
    }
    return true;
  });
  // The reader loops until this is set, so it must come before the join. Destroying a thread that
  // was not joined ends the program, which is why nothing between its start and the join may leave
  // the test early, such as an ASSERT.
  done = true;
  reader.join();
  EXPECT_TRUE(settled) << "rows " << latest.GetNumberOfRows() << ", last steering point " << last.x << " " << last.y;
  EXPECT_EQ(emptyPublished.load(), 0);
}

// Destruction waits for the queue: a calculator destroyed right after queued updates ends cleanly.
TEST(FilterAndSumUpdateTest, DestructionDuringQueuedUpdates) {
  const auto elements = MakeCircularArray(8);
  // Several rounds give the destruction a chance to meet the queue in different states: not
  // started, designing or finished.
  for (int round = 0; round < 5; ++round) {
    auto calculator = MakeCalculator(MakeConfig(elements, 8, 64, {{3, 1.0f}}), elements);
    calculator->SetMutableParameters({{2.0f, 0.0f, 0.0f}, kSoundSpeed, {}}, FilterAndSumCalculator::Queued);
    // The second update also changes the sound speed, so a tensor rebuild may be pending or
    // running when the calculator goes away.
    calculator->SetMutableParameters({{0.0f, 2.0f, 0.0f}, 330.0, {}}, FilterAndSumCalculator::Queued);
    calculator.reset();
  }
  // There is no value to check: the test passes if the rounds end without a crash or a hang.
  SUCCEED();
}

}  // namespace

}  // namespace filter_and_sum_calculator_test
