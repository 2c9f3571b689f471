// The grouping's pairwise angle kernels: every kernel gives the portable kernel's values bit for
// bit, and those lie within the approximation's error of the arc cosine.

#include <core/detection/candidates/ClusteringAngleKernels.h>

#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace clustering_angle_kernels_test {

using detection_internal::AngleKernel;
using detection_internal::AngleRun;

// Unit directions all over the sphere, with exact copies, opposite directions, axes and a few
// NaN coordinates among them.
struct Directions {
  std::vector<double> x, y, z;

  Directions(size_t count, std::mt19937& random) {
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> odd(0, 12);
    for (size_t k = 0; k < count; ++k) {
      double a = normal(random);
      double b = normal(random);
      double c = normal(random);
      const double length = std::sqrt(a * a + b * b + c * c);
      a /= length;
      b /= length;
      c /= length;
      const int kind = odd(random);
      if (kind == 0 && k > 0) {
        a = x.back();
        b = y.back();
        c = z.back();
      } else if (kind == 1 && k > 0) {
        a = -x.back();
        b = -y.back();
        c = -z.back();
      } else if (kind == 2) {
        a = 1.0;
        b = 0.0;
        c = 0.0;
      } else if (kind == 3) {
        b = std::numeric_limits<double>::quiet_NaN();
      }
      x.push_back(a);
      y.push_back(b);
      z.push_back(c);
    }
  }
};

TEST(ClusteringAngleKernelsTest, EveryKernelGivesThePortableAnglesBitForBit) {
  struct Kernel {
    const char* name;
    AngleKernel kernel;
  };
  std::vector<Kernel> kernels{{"portable", &detection_internal::AnglesPortable}};
  if (DetectCpuFeatures().avx2) {
    kernels.push_back({"avx2", &detection_internal::AnglesAvx2});
  }
  if (DetectCpuFeatures().avx512f) {
    kernels.push_back({"avx512", &detection_internal::AnglesAvx512});
  }
  std::mt19937 random(12);
  // Empty, shorter than a vector, whole vectors and a partial one after them.
  for (const size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{8}, size_t{31}, size_t{64},
                             size_t{7}, size_t{9}, size_t{15}}) {
    const Directions d(count + 1, random);
    std::vector<double> expected;
    for (const Kernel& k : kernels) {
      std::vector<double> out(count, -7.0);
      k.kernel(AngleRun{d.x[0], d.y[0], d.z[0], d.x.data() + 1, d.y.data() + 1, d.z.data() + 1, count, out.data()});
      for (size_t j = 0; j < count; ++j) {
        const double c = d.x[0] * d.x[j + 1] + d.y[0] * d.y[j + 1] + d.z[0] * d.z[j + 1];
        // The arc cosine the kernels share, rounded to float: within the approximation's error
        // and half a float step of the arc cosine.
        const double shared = static_cast<float>(detection_internal::ClusteringArcCosine(c));
        EXPECT_EQ(std::memcmp(&out[j], &shared, sizeof(double)), 0) << k.name << " " << count << " " << j;
        if (std::isnan(c)) {
          EXPECT_TRUE(std::isnan(out[j])) << k.name << " " << count << " " << j;
        } else {
          EXPECT_EQ(out[j], static_cast<double>(static_cast<float>(out[j]))) << k.name << " " << count << " " << j;
          const double exact = std::acos(std::min(1.0, std::max(-1.0, c)));
          EXPECT_NEAR(out[j], exact, 2.2e-8 + 6e-8 * exact) << k.name << " " << count << " " << j;
        }
      }
      if (expected.empty()) {
        expected = out;
      } else {
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), count * sizeof(double)), 0) << k.name << " " << count;
      }
    }
  }
}

TEST(ClusteringAngleKernelsTest, DispatchFollowsTheProcessorFeatures) {
  {
    ZqScopedCpuFeaturesOverride none(CpuFeatures{});
    EXPECT_EQ(detection_internal::SelectAngleKernel(), &detection_internal::AnglesPortable);
  }
#if defined(__x86_64__) || defined(__i386__)
  CpuFeatures avx2;
  avx2.avx2 = true;
  {
    ZqScopedCpuFeaturesOverride with(avx2);
    EXPECT_EQ(detection_internal::SelectAngleKernel(), &detection_internal::AnglesAvx2);
  }
  CpuFeatures avx512 = avx2;
  avx512.avx512f = true;
  ZqScopedCpuFeaturesOverride with(avx512);
  EXPECT_EQ(detection_internal::SelectAngleKernel(), &detection_internal::AnglesAvx512);
#endif
}

}  // namespace clustering_angle_kernels_test
