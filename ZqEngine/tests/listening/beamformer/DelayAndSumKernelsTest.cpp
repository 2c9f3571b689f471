/*
 * Compares each interpolation kernel the processor can run, bit for bit, with plain loops over the
 * same random phases and taps. The counts lie around multiples of eight, so whole groups,
 * remainders and an empty output are all covered.
 */
#include "core/listening/beamformer/DelayAndSumKernels.h"

#include "support/ZqRandomFloats.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace delay_and_sum_kernels_test {

namespace {

// The interpolation from the phase rows gives the bits of the plain loops: outputs from 0, each
// tap's products added over all outputs in tap order, then the gain.
TEST(DelayAndSumKernelsTest, TheInterpolationFromThePhasesGivesTheBitsOfThePlainLoops) {
  const bool avx = DetectCpuFeatures().avx;
  const struct {
    const char* name;
    ZqDelayAndSumKernels::InterpolatePhasesKernel kernel;
  } kernels[] = {{"portable", &ZqDelayAndSumKernels::InterpolatePhasesPortable},
                 {"avx", avx ? &ZqDelayAndSumKernels::InterpolatePhasesAvx : nullptr}};
  for (const auto& k : kernels) {
    // A null kernel marks AVX code that this processor cannot run, so it is skipped.
    if (!k.kernel) {
      continue;
    }
    for (int padFactor : {2, 4, 8}) {
      const int taps = 5 * (padFactor - 1) + 1;
      const auto kernel = ZqRandomFloats(static_cast<size_t>(taps), 31);
      for (int count : {0, 1, 7, 8, 9, 16, 17, 25, 515}) {
        SCOPED_TRACE(::testing::Message() << k.name << ", factor " << padFactor << ", " << count << " outputs");
        // Tap j reads up to j / padFactor samples ahead in its row, so a row needs more than count
        // samples. With factor 4 there are 16 taps, the last reads 3 ahead, and the stride is
        // count + 5.
        const long long stride = count + taps / padFactor + 1;
        const auto phases = ZqRandomFloats(static_cast<size_t>(stride * padFactor), 33);
        // The extra last element stays 5 in both vectors, so a kernel that writes past count fails
        // the comparison.
        std::vector<float> expected(static_cast<size_t>(count) + 1, 5.0f);
        for (int i = 0; i < count; ++i) expected[static_cast<size_t>(i)] = 0.0f;
        for (int j = 0; j < taps; ++j) {
          for (int i = 0; i < count; ++i) {
            // Tap j uses row j % padFactor: with factor 4, tap 6 reads row 2 from offset 1.
            const float product = phases[static_cast<size_t>((j % padFactor) * stride + j / padFactor + i)] *
                                  kernel[static_cast<size_t>(j)];
            expected[static_cast<size_t>(i)] = expected[static_cast<size_t>(i)] + product;
          }
        }
        for (int i = 0; i < count; ++i) expected[static_cast<size_t>(i)] = expected[static_cast<size_t>(i)] * 4.0f;
        std::vector<float> out(static_cast<size_t>(count) + 1, 5.0f);
        k.kernel(out.data(), phases.data(), stride, padFactor, kernel.data(), taps, 4.0f, count);
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0);
      }
    }
  }
}

}  // namespace

}  // namespace delay_and_sum_kernels_test
