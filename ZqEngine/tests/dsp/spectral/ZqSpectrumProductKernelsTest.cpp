#include "core/dsp/spectral/ZqSpectrumProductKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace spectrum_product_kernels_test {

namespace {

struct Variant {
  const char* name;
  ZqSpectrumProductKernels::MultiplyKernel kernel;
};

std::vector<Variant> Variants() {
  std::vector<Variant> variants{{"portable", &ZqSpectrumProductKernels::MultiplyPortable}};
  if (DetectCpuFeatures().avx) variants.push_back({"avx", &ZqSpectrumProductKernels::MultiplyAvx});
  return variants;
}

// std::complex<float>'s product, whose recovery of infinities among NaNs the kernels keep, then
// both parts times the scale; with a power-of-two scale the kernels scale exactly.
TEST(ZqSpectrumProductKernelsTest, ProductsAreThoseOfStdComplexThenScaled) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {0.0f, -0.0f, 1.0f, -2.5f, inf, -inf, nan, 3.0e38f, 1.0e-40f};
  std::vector<std::complex<float>> a;
  std::vector<std::complex<float>> b;
  for (const float ar : specials) {
    for (const float ai : specials) {
      for (const float br : {0.0f, inf, nan, -1.5f}) {
        for (const float bi : {0.0f, -inf, 2.0f}) {
          a.emplace_back(ar, ai);
          b.emplace_back(br, bi);
        }
      }
    }
  }
  std::mt19937 generator(5);
  std::normal_distribution<float> normal(0.0f, 100.0f);
  for (int i = 0; i < 1003; ++i) {
    a.emplace_back(normal(generator), normal(generator));
    b.emplace_back(normal(generator), normal(generator));
  }
  const auto same = [](std::complex<float> x, std::complex<float> y) {
    const auto part = [](float u, float v) {
      return std::isnan(u) ? std::isnan(v) : std::memcmp(&u, &v, sizeof u) == 0;
    };
    return part(x.real(), y.real()) && part(x.imag(), y.imag());
  };
  std::vector<std::complex<float>> reference;
  const float scale = 1.0f / 1024.0f;
  for (const Variant& variant : Variants()) {
    for (size_t n : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, a.size()}) {
      SCOPED_TRACE(::testing::Message() << variant.name << ", " << n << " values");
      std::vector<std::complex<float>> out(n + 1, {7.0f, 7.0f});
      variant.kernel(a.data(), b.data(), scale, out.data(), n);
      for (size_t k = 0; k < n; ++k) {
        const std::complex<float> product = a[k] * b[k];
        ASSERT_TRUE(same(out[k], product * scale)) << k << ": " << a[k] << " * " << b[k] << " = " << out[k];
      }
      EXPECT_EQ(out[n], std::complex<float>(7.0f, 7.0f)) << "nothing written after the last value";
    }
    // In place, into the second operand.
    std::vector<std::complex<float>> inPlace = b;
    variant.kernel(a.data(), inPlace.data(), scale, inPlace.data(), inPlace.size());
    std::vector<std::complex<float>> outOfPlace(a.size());
    variant.kernel(a.data(), b.data(), scale, outOfPlace.data(), a.size());
    EXPECT_EQ(std::memcmp(inPlace.data(), outOfPlace.data(), a.size() * sizeof(std::complex<float>)), 0)
        << variant.name;
    // Every kernel gives the bits of the first, NaNs included.
    if (reference.empty()) {
      reference = outOfPlace;
    } else {
      EXPECT_EQ(std::memcmp(reference.data(), outOfPlace.data(), a.size() * sizeof(std::complex<float>)), 0)
          << variant.name;
    }
  }
}

TEST(ZqSpectrumProductKernelsTest, TheSelectionFollowsTheProcessor) {
  for (const bool avx : {false, true}) {
    SCOPED_TRACE(avx);
    CpuFeatures features = DetectCpuFeatures();
    features.avx = avx;
    ZqScopedCpuFeaturesOverride override(features);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(ZqSpectrumProductKernels::SelectMultiply(),
              avx ? &ZqSpectrumProductKernels::MultiplyAvx : &ZqSpectrumProductKernels::MultiplyPortable);
#else
    EXPECT_EQ(ZqSpectrumProductKernels::SelectMultiply(), &ZqSpectrumProductKernels::MultiplyPortable);
#endif
  }
}

}  // namespace

}  // namespace spectrum_product_kernels_test
