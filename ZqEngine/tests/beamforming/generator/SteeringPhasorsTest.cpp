#include "core/beamforming/generator/SteeringPhasors.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace steering_phasors_test {

namespace {

using Phasor = std::complex<float>;

// Projections as the generator makes them (up to the aperture), with the arguments that take the
// other branches spread among them: zeros, subnormals, multiples of pi/2 and their neighbours,
// the edge of the reduced range, large, infinite and NaN.
std::vector<float> Projections(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-0.6f, 0.6f);
  std::vector<float> values(count);
  for (auto& value : values) {
    value = distribution(generator);
  }
  const float specials[] = {0.0f,
                            -0.0f,
                            1.0e-40f,
                            -3.0e-39f,
                            1.5707964f,
                            3.1415927f,
                            -4.712389f,
                            std::nextafter(3.1415927f, 0.0f),
                            1048575.9f,
                            1048576.0f,
                            -1048576.0f,
                            1.0e10f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  for (size_t i = 0; i < std::size(specials) && i * 37 < count; ++i) {
    values[i * 37] = specials[i];
  }
  return values;
}

// Bits, not values: NaN phasors and signed zeros must agree too.
bool SameBits(const std::vector<Phasor>& a, const std::vector<Phasor>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Phasor)) == 0;
}

// The vector kernels must give the portable kernel's bits, so that a generated configuration is
// the same on every processor; lengths around the step widths cover each loop and its remainder.
TEST(SteeringPhasorsTest, EveryKernelGivesThePortableBits) {
  const CpuFeatures cpu = DetectCpuFeatures();
  const bool avx2 = cpu.avx2 && cpu.fma3;
  const struct {
    const char* name;
    SteeringPhasors::Kernel kernel;
  } kernels[] = {{"avx2", avx2 ? &SteeringPhasors::Avx2AndFma3 : nullptr},
                 {"avx512", avx2 && cpu.avx512f ? &SteeringPhasors::Avx512 : nullptr}};
  for (const auto& k : kernels) {
    if (!k.kernel) {
      continue;
    }
    for (size_t count : {0, 1, 3, 4, 5, 8, 15, 16, 17, 31, 32, 33, 40, 280, 1027}) {
      for (float scale : {1.0f, 37.5f, 205.3f}) {
        SCOPED_TRACE(::testing::Message() << k.name << ", " << count << " phasors, scale " << scale);
        // One float past an aligned start: the kernels must not rely on alignment.
        const std::vector<float> u = Projections(count + 1, 3);
        std::vector<Phasor> expected(count);
        std::vector<Phasor> actual(count);
        SteeringPhasors::Portable(scale, u.data() + 1, count, expected.data());
        k.kernel(scale, u.data() + 1, count, actual.data());
        EXPECT_TRUE(SameBits(actual, expected));
      }
    }
  }
}

// Reduced arguments come out as the double-precision sine and cosine rounded to float (a value
// within 1e-15 of a rounding boundary could differ; none of these is); the others as sincosf.
TEST(SteeringPhasorsTest, GivesTheRoundedPhasorsOfTheFloatProducts) {
  for (float scale : {1.0f, 37.5f, 205.3f}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    const std::vector<float> u = Projections(20000, 11);
    std::vector<Phasor> actual(u.size());
    SteeringPhasors::Portable(scale, u.data(), u.size(), actual.data());
    for (size_t p = 0; p < u.size(); ++p) {
      const float a = scale * u[p];
      Phasor expected;
      if (std::fabs(a) > 0.0f && std::fabs(a) < 1048576.0f) {
        expected = Phasor(static_cast<float>(std::cos(static_cast<double>(a))),
                          static_cast<float>(std::sin(static_cast<double>(a))));
      } else {
        float s;
        float c;
        ::sincosf(a, &s, &c);
        expected = Phasor(c, s);
      }
      ASSERT_EQ(std::memcmp(&actual[p], &expected, sizeof(Phasor)), 0) << "argument " << a;
    }
  }
}

TEST(SteeringPhasorsTest, TheSelectionFollowsTheProcessor) {
  const struct {
    bool avx512f;
    bool avx2;
    bool fma3;
    SteeringPhasors::Kernel expected;
  } cases[] = {{false, false, false, &SteeringPhasors::Portable},
               {false, true, false, &SteeringPhasors::Portable},
               {false, true, true, &SteeringPhasors::Avx2AndFma3},
               {true, false, true, &SteeringPhasors::Portable},
               {true, true, true, &SteeringPhasors::Avx512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.avx512f << c.avx2 << c.fma3);
    CpuFeatures features = DetectCpuFeatures();
    features.avx512f = c.avx512f;
    features.avx2 = c.avx2;
    features.fma3 = c.fma3;
    ZqScopedCpuFeaturesOverride override(features);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(SteeringPhasors::Select(), c.expected);
#else
    EXPECT_EQ(SteeringPhasors::Select(), &SteeringPhasors::Portable);
#endif
  }
}

}  // namespace

}  // namespace steering_phasors_test
