// A filter-and-sum subarray over the 64 microphones of the demo array: whatever the design
// (weighted delay-and-sum above the array, phase modes over rings near its plane), the designed
// filters pass sound from the steering point with gain 1 in every frequency bin.

#include "beamforming/config/Spiral64DemoArray.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"

#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/FilterAndSumConfig.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/beamforming/filterandsum/FilterAndSumCalculator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace demo_array_filter_and_sum_test {

namespace {

using Element = ArrayDescription::MicrophoneElement;

constexpr int kFilterLength = 64;
constexpr int kBins = kFilterLength / 2 + 1;
constexpr double kSoundSpeed = 340.0;

double Radius(const Element& element) { return std::hypot(element.position.x, element.position.y); }

// Rings of the spiral's microphones by radius (inner 16, middle 24, outer 24), each ordered by
// angle, at their mean radius; per-bin broadside weights that taper towards the rim more at high
// frequencies; phase-mode orders 0 to 2 mixed in every bin, keyed by the bin's wavenumber.
FilterAndSumConfig DemoConfig(const ArrayGroup& group, const std::vector<Element>& elements, double sampleRate) {
  FilterAndSumConfig config;
  config.filterSize = kFilterLength;

  ZqAffineTransform<float> transform = group.GetArrayGroupElementWithIndex(0).GetTransform();
  transform.Translate(group.GetArrayGroupMassCenter({elements}) * -1.0f);
  for (const Element& element : elements) {
    std::vector<float> weights;
    for (int b = 0; b < kBins; ++b) {
      const double relative = Radius(element) / 0.3;
      weights.push_back(static_cast<float>(1.0 - 0.7 * relative * relative * b / (kBins - 1)));
    }
    config.broadsideElementWeighting[BeamformingConfig::MicrophonePositionId(element, transform)] = weights;
  }

  std::vector<Element> byRadius = elements;
  std::sort(byRadius.begin(), byRadius.end(), [](const Element& a, const Element& b) { return Radius(a) < Radius(b); });
  size_t begin = 0;
  for (const size_t count : {16u, 24u, 24u}) {
    std::vector<Element> ring(byRadius.begin() + begin, byRadius.begin() + begin + count);
    begin += count;
    std::sort(ring.begin(), ring.end(), [](const Element& a, const Element& b) {
      return std::atan2(a.position.y, a.position.x) < std::atan2(b.position.y, b.position.x);
    });
    FilterAndSumConfig::RingParameters parameters;
    double radiusSum = 0.0;
    for (const Element& element : ring) {
      radiusSum += Radius(element);
      parameters.elements.emplace_back(element.name.GetText(), "");
    }
    parameters.radius = static_cast<float>(radiusSum / count);
    parameters.start_offset = std::atan2(ring.front().position.y, ring.front().position.x);
    config.ringParameters.push_back(parameters);
  }

  for (int b = 0; b < kBins; ++b) {
    const double wavenumber = 2.0 * std::numbers::pi * (b * sampleRate / kFilterLength) / kSoundSpeed;
    config.phasemodeOrderMapping[static_cast<float>(wavenumber)] = {{0, 0.4f}, {1, 0.35f}, {2, 0.25f}};
  }
  return config;
}

TEST(DemoArrayFilterAndSumTest, ResponseTowardsTheSteeringPointIsOneInEveryBin) {
  const ZqScopedXdgFolders xdg;
  const auto demo = Spiral64DemoArray::Read();
  ZQ_REQUIRE_PROVIDED(demo, ZqSpiral64Resources::kNotWritten);
  const std::vector<Element>& elements = demo->elementVectors.front();
  ASSERT_EQ(elements.size(), 64u);
  for (size_t e = 0; e < elements.size(); ++e) {
    // The delays below leave out channel multiplexing: the demo array has none.
    ASSERT_EQ(elements[e].sampleDelay.incrementOverSamplerate, 0.0);
    ASSERT_EQ(elements[e].index, static_cast<int64_t>(e));
  }

  struct Case {
    const char* name;
    ZqPoint3<float> steeringPoint;  // metres
  };
  const std::vector<Case> cases = {
      {"broadside, on the axis", {0.0f, 0.0f, 1.5f}},
      {"broadside, off the axis", {0.4f, -0.3f, 2.0f}},
      {"endfire, just above the plane", {3.0f, 1.0f, 0.2f}},
      {"endfire, in the plane", {-2.0f, -2.5f, 0.0f}},
  };
  for (const double sampleRate : {44100.0, 33075.0}) {
    const auto config = DemoConfig(*demo->group, elements, sampleRate);
    // The configuration travels inside a subarray of a configuration file.
    const auto subarray = SubarrayConfiguration::CreateFilterAndSumSubarray({0.0, -1.0}, {0.0, -1.0}, config);
    const auto* parameters = std::get_if<FilterAndSumConfig>(&subarray.GetParameters());
    ASSERT_NE(parameters, nullptr);
    FilterAndSumCalculator calculator(*demo->group, 0, static_cast<float>(kSoundSpeed), *parameters, elements,
                                      static_cast<float>(sampleRate));
    ASSERT_TRUE(calculator.HasConcentricElements());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(sampleRate));
      calculator.SetMutableParameters({c.steeringPoint, kSoundSpeed, {}}, FilterAndSumCalculator::Direct);
      const auto filters = calculator.GetBeamformingFilters();
      ASSERT_EQ(filters.GetNumberOfRows(), kBins);
      ASSERT_EQ(filters.GetNumberOfColumns(), 64);

      // Propagation from the steering point, relative to the array's origin.
      const ZqPoint3<double> p(c.steeringPoint.x, c.steeringPoint.y, c.steeringPoint.z);
      const double reference = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
      std::vector<double> delays;
      for (const Element& element : elements) {
        const double dx = p.x - element.position.x;
        const double dy = p.y - element.position.y;
        const double dz = p.z - element.position.z;
        delays.push_back((std::sqrt(dx * dx + dy * dy + dz * dz) - reference) / kSoundSpeed);
      }
      std::vector<float> binFrequencies;
      for (int b = 0; b < kBins; ++b) {
        binFrequencies.push_back(static_cast<float>(b * sampleRate / kFilterLength));
        const double angularFrequency = 2.0 * std::numbers::pi * b * sampleRate / kFilterLength;
        std::complex<double> response = 0.0;
        for (size_t e = 0; e < elements.size(); ++e) {
          response +=
              std::complex<double>(filters.At(b, static_cast<int>(e))) * std::polar(1.0, -angularFrequency * delays[e]);
        }
        // The design rounds delays and phasors to float; the phase-mode filters sum terms far
        // larger than their sum, so with delays in double those roundings show near 1e-5.
        EXPECT_NEAR(std::abs(response) * kFilterLength, 1.0, 1e-4) << "bin " << b;
      }

      // The beam pattern of the same design (power response times the filter length squared)
      // at the steering point, with the calculator's own delays.
      const std::vector<ZqPoint3<float>> points = {c.steeringPoint};
      const auto pattern = calculator.CalculateBeampattern(c.steeringPoint, binFrequencies, points);
      ASSERT_EQ(pattern.GetNumberOfColumns(), kBins);
      for (int b = 0; b < kBins; ++b) {
        EXPECT_NEAR(pattern.At(0, b), 1.0f, 1e-5f) << "bin " << b;
      }
    }
  }
}

}  // namespace

}  // namespace demo_array_filter_and_sum_test
