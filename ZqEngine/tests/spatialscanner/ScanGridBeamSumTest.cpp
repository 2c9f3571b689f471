/*
 * Compares the bits of kernels that add weighted, delayed rows of samples into one signal, and of
 * kernels that sum a signal's squares. The row kernels are held against a plain loop of
 * scale-and-adds, the squares kernels against the portable one, which must itself lie near a sum
 * in double. AVX and AVX-512 kernels are called where the processor has those instructions. The
 * choice of kernel is tested with made-up processor features and calls no kernel.
 */
#include <core/spatialscanner/ScanGridBeamSum.h>

#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct NamedKernel {
  std::string name;
  ScanGridBeamSum::Kernel kernel;
};

// Every kernel this processor runs.
std::vector<NamedKernel> RunnableKernels() {
  std::vector<NamedKernel> kernels{{"portable", &ScanGridBeamSum::SumRowsPortable}};
  const CpuFeatures cpu = DetectCpuFeatures();
  // A kernel whose instructions the processor lacks would end the test program, so it is left out
  // of the list.
  if (cpu.avx) kernels.push_back({"avx", &ScanGridBeamSum::SumRowsAvx});
  if (cpu.avx512f) kernels.push_back({"avx512", &ScanGridBeamSum::SumRowsAvx512});
  return kernels;
}

// The sum as one scale-and-add per row over a zeroed signal, rows in order.
std::vector<float> RowByRow(const std::vector<float>& data, const std::vector<int32_t>& offsets,
                            const std::vector<float>& weights, int count) {
  std::vector<float> sum(static_cast<size_t>(count), 0.0f);
  for (size_t j = 0; j < offsets.size(); ++j) {
    // Float addition rounds, so the order of the rows is part of the expected bits: a kernel may
    // split the samples into stretches but has to match this order of adding.
    Axpy<float>(weights[j], data.data() + offsets[j], sum.data(), count, 1);
  }
  return sum;
}

TEST(ScanGridBeamSumTest, EveryKernelGivesTheBitsOfOneScaleAndAddPerRow) {
  struct Case {
    int rows;
    int count;
  };
  // Whole register stretches, a part stretch, fewer samples than one vector, no rows, no samples;
  // 4410 is the demo's 0.1 s segment.
  const std::vector<Case> cases{{64, 4410}, {64, 256}, {3, 129}, {7, 64}, {1, 15}, {5, 1}, {0, 40}, {9, 0}};
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (const Case& c : cases) {
    const int margin = 37;
    // The margins keep shifted reads inside a row: with 15 samples a row holds 89, a shift of -37
    // reads samples 0 to 14 and one of 37 would read 74 to 88.
    const int rowLength = c.count + 2 * margin;
    std::vector<float> data(static_cast<size_t>(std::max(1, c.rows) * rowLength));
    for (float& value : data) value = uniform(random);
    std::vector<int32_t> offsets;
    std::vector<float> weights;
    for (int j = 0; j < c.rows; ++j) {
      // Rows in a shuffled order, each read from a delay within the margins.
      const int row = (j * 5 + 3) % c.rows;
      offsets.push_back(row * rowLength + margin + static_cast<int>(uniform(random) * margin));
      // The third row weighs exactly 0, so a row that adds nothing is compared too.
      weights.push_back(j == 2 ? 0.0f : uniform(random) * 3.0f);
    }
    const std::vector<float> expected = RowByRow(data, offsets, weights, c.count);
    for (const NamedKernel& kernel : RunnableKernels()) {
      // The sum starts from whatever the signal held.
      std::vector<float> sum(static_cast<size_t>(c.count), 1234.5f);
      // The expected sum began at zero, so the 1234.5 must be overwritten, not added to. With 0
      // rows and 40 samples the kernel has to write 40 zeros.
      kernel.kernel(sum.data(), data.data(), offsets.data(), weights.data(), c.rows, c.count);
      EXPECT_EQ(0, std::memcmp(sum.data(), expected.data(), sum.size() * sizeof(float)))
          << kernel.name << " with " << c.rows << " rows of " << c.count << " samples";
    }
  }
}

TEST(ScanGridBeamSumTest, EverySquaresKernelGivesTheSameBitsNearTheExactSum) {
  std::vector<std::pair<std::string, ScanGridBeamSum::SquaresKernel>> kernels{
      {"portable", &ScanGridBeamSum::SumOfSquaresPortable}};
  const CpuFeatures cpu = DetectCpuFeatures();
  if (cpu.avx) kernels.emplace_back("avx", &ScanGridBeamSum::SumOfSquaresAvx);
  if (cpu.avx512f) kernels.emplace_back("avx512", &ScanGridBeamSum::SumOfSquaresAvx512);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (const int count : {0, 1, 15, 16, 17, 255, 4410}) {
    std::vector<float> samples(static_cast<size_t>(count));
    for (float& value : samples) value = uniform(random);
    double exact = 0.0;
    for (float value : samples) exact += static_cast<double>(value) * value;
    const float expected = ScanGridBeamSum::SumOfSquaresPortable(samples.data(), count);
    // The tolerance is relative: 4410 samples sum to about 4410 / 3 = 1470, which allows about
    // 0.015.
    EXPECT_NEAR(expected, exact, 1e-5 * exact + 1e-30) << count << " samples";
    for (const auto& [name, kernel] : kernels) {
      const float sum = kernel(samples.data(), count);
      // Bytes are compared because == takes 0.0 and -0.0 as equal.
      EXPECT_EQ(0, std::memcmp(&sum, &expected, sizeof(float))) << name << " with " << count << " samples";
    }
  }
}

TEST(ScanGridBeamSumTest, TheSelectionFollowsTheProcessor) {
  CpuFeatures none;
  {
    // The override lasts for its block. Pointers are compared and nothing is called, so the
    // AVX-512 choice can be tested on a processor without it.
    ZqScopedCpuFeaturesOverride with(none);
    EXPECT_EQ(ScanGridBeamSum::SelectKernel(), &ScanGridBeamSum::SumRowsPortable);
    EXPECT_EQ(ScanGridBeamSum::SelectSquaresKernel(), &ScanGridBeamSum::SumOfSquaresPortable);
  }
  CpuFeatures avx = none;
  avx.sse42 = avx.avx = true;
  {
    ZqScopedCpuFeaturesOverride with(avx);
    EXPECT_EQ(ScanGridBeamSum::SelectKernel(), &ScanGridBeamSum::SumRowsAvx);
    EXPECT_EQ(ScanGridBeamSum::SelectSquaresKernel(), &ScanGridBeamSum::SumOfSquaresAvx);
  }
  CpuFeatures avx512 = avx;
  avx512.avx2 = avx512.fma3 = avx512.avx512f = true;
  {
    ZqScopedCpuFeaturesOverride with(avx512);
    EXPECT_EQ(ScanGridBeamSum::SelectKernel(), &ScanGridBeamSum::SumRowsAvx512);
    EXPECT_EQ(ScanGridBeamSum::SelectSquaresKernel(), &ScanGridBeamSum::SumOfSquaresAvx512);
  }
}

}  // namespace
