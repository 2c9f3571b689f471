/*
 * Checks the FIR convolution kernels against the defining sum, against each other and through the
 * choice ApplyFIR makes between them. Variants() pairs the driver of each kernel under comparison
 * with what the kernel and the processor report, and tests that loop over this table skip rows the
 * processor cannot execute. The drivers add into the output they are given, so each test first
 * fills it with known contents, while ApplyFIR overwrites it. Random data comes from generators
 * with fixed seeds, so a failure repeats with the same numbers.
 */
#include <core/dsp/filter/ZqFilterApplication.h>
#include <core/dsp/filter/ZqFirKernels.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#include "support/ZqErrorText.h"
#include "support/ZqRandomFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace zq_fir_kernels_test {

namespace {

using Driver = void (*)(float*, int, const float*, int, const float*);

// The two flags answer different questions: available is what the kernel says of itself,
// processorRunsIt is what CPU detection found. A test must look at processorRunsIt before it calls
// driver, because executing an instruction set the processor lacks ends the whole test program.
struct Variant {
  const char* name;
  Driver driver;
  int blockSize;
  bool available;
  bool processorRunsIt;
};

// The Neon kernel has no row here, since the tests expect it to be unavailable and check it on its
// own. The last row needs both cpu.avx2 and cpu.fma3, because its kernel uses the two instruction
// sets together.
std::vector<Variant> Variants() {
  const CpuFeatures cpu = DetectCpuFeatures();
  return {
      {"NoSimd", &ApplyOperation<float, ConvolveFirFilterAndDataNoSimd<float>>,
       ConvolveFirFilterAndDataNoSimd<float>::BlockSize(), ConvolveFirFilterAndDataNoSimd<float>::Available(), true},
      {"Sse", &ApplyOperation<float, ConvolveFirFilterAndDataSse<float>>,
       ConvolveFirFilterAndDataSse<float>::BlockSize(), ConvolveFirFilterAndDataSse<float>::Available(), cpu.sse42},
      {"Avx", &ApplyOperation<float, ConvolveFirFilterAndDataAvx<float>>,
       ConvolveFirFilterAndDataAvx<float>::BlockSize(), ConvolveFirFilterAndDataAvx<float>::Available(), cpu.avx},
      {"Avx2AndFma3", &ApplyOperation<float, ConvolveFirFilterAndDataAvx2AndFma3<float>>,
       ConvolveFirFilterAndDataAvx2AndFma3<float>::BlockSize(), ConvolveFirFilterAndDataAvx2AndFma3<float>::Available(),
       cpu.avx2 && cpu.fma3},
  };
}

// The clamp has to come before the cast: a count of -1 converted straight to size_t would ask for
// an enormous vector.
std::vector<float> RandomFloats(std::mt19937& rng, int count) {
  return ZqRandomFloats(rng, static_cast<size_t>(std::max(count, 0)));
}

// The defining sum in double precision, and the sum of the magnitudes of its terms (the scale
// of the rounding error a float summation may make).
void ReferenceFir(const std::vector<float>& input, const std::vector<float>& coefficients, int order, int i,
                  double& sum, double& magnitude) {
  // The coefficients run backwards while the input runs forwards. With order 2, output 0 is
  // c[2]*x[0] + c[1]*x[1] + c[0]*x[2]. Output i reads input i to i + order, so n outputs need n +
  // order input values.
  sum = 0.0;
  magnitude = 0.0;
  for (int j = 0; j <= order; ++j) {
    const double term = static_cast<double>(coefficients[order - j]) * input[i + j];
    sum += term;
    magnitude += std::fabs(term);
  }
}

// The Neon kernel reports its block size of 4 even while it is unavailable; the test of the
// unavailable variant counts on that number to tell whole blocks from short ones.
TEST(ZqFirKernelsTest, BlockSizesAndAvailabilityOfTheVariants) {
  EXPECT_EQ(ConvolveFirFilterAndDataNoSimd<float>::BlockSize(), 1);
  EXPECT_EQ(ConvolveFirFilterAndDataSse<float>::BlockSize(), 4);
  EXPECT_EQ(ConvolveFirFilterAndDataAvx<float>::BlockSize(), 8);
  EXPECT_EQ(ConvolveFirFilterAndDataAvx2AndFma3<float>::BlockSize(), 8);
  EXPECT_EQ(ConvolveFirFilterAndDataNeon<float>::BlockSize(), 4);
  EXPECT_FALSE(ConvolveFirFilterAndDataNeon<float>::Available());
}

// Every variant, for every output count (also remainders below and between block sizes) and
// every order (coefficient counts that are and are not multiples of the block size), adds the
// defining sums into the output and writes nothing past it.
TEST(ZqFirKernelsTest, EveryVariantAddsTheDefiningSums) {
  std::mt19937 rng(7);
  const std::vector<int> counts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 15, 16, 17, 23, 31, 64, 100};
  // A filter has order + 1 coefficients, so order 7 fills one block of eight exactly, order 8
  // leaves one coefficient over and order 0 is a plain gain.
  const std::vector<int> orders = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 63};
  for (const Variant& variant : Variants()) {
    if (!variant.processorRunsIt) {
      std::printf("skipping %s: the processor lacks it\n", variant.name);
      continue;
    }
    // A kernel that the processor could run but that reports itself unavailable is a failure here,
    // not a reason to skip.
    ASSERT_TRUE(variant.available) << variant.name;
    for (int n : counts) {
      for (int order : orders) {
        // Exactly as many inputs as the sums need: with n = 4 and order = 3 the last output reads
        // input[6], the last of seven values. A longer input would hide a kernel that reads too
        // far from a memory checker.
        const std::vector<float> input = RandomFloats(rng, order + n);
        const std::vector<float> coefficients = RandomFloats(rng, order + 1);
        const std::vector<float> start = RandomFloats(rng, n);
        constexpr float kGuard = 12345.0f;
        std::vector<float> output = start;
        // The resize keeps the n starting values and appends eight guards, the width of the
        // largest block. With n = 5, a kernel that stored a full vector of eight for the remainder
        // would overwrite the guards at 5, 6 and 7.
        output.resize(static_cast<size_t>(n) + 8, kGuard);
        variant.driver(output.data(), n, input.data(), order, coefficients.data());
        for (int i = 0; i < n; ++i) {
          double sum = 0.0;
          double magnitude = 0.0;
          ReferenceFir(input, coefficients, order, i, sum, magnitude);
          // The bound grows with the magnitudes of the terms, not with the sum, because large
          // terms of opposite sign can cancel to a small sum and still leave their rounding
          // errors. The constant part keeps the bound above zero when the terms are tiny.
          EXPECT_NEAR(output[i], start[i] + sum, 1e-6 * (magnitude + std::fabs(start[i])) + 1e-6)
              << variant.name << " n=" << n << " order=" << order << " output " << i;
        }
        for (size_t g = static_cast<size_t>(n); g < output.size(); ++g) {
          ASSERT_EQ(output[g], kGuard) << variant.name << " wrote past output, n=" << n << " order=" << order;
        }
      }
    }
  }
}

// Without fused multiply-add the vector kernels add each output's products in the portable
// kernel's order, so their results are the same floats.
TEST(ZqFirKernelsTest, SseAndAvxEqualThePortableKernelBitForBit) {
  std::mt19937 rng(11);
  for (const Variant& variant : Variants()) {
    // The fused kernel rounds once per multiply-add where the others round the product and then
    // the sum, so equality of the floats cannot be asked of it.
    if (!variant.processorRunsIt || std::string(variant.name) == "Avx2AndFma3") continue;
    // For blocks of four and eight, 3 is remainder only, 6 is one SSE block and two over, 13 is
    // one AVX block and five over, and 40 divides evenly by both.
    for (int n : {3, 6, 13, 40}) {
      for (int order : {0, 5, 12, 33}) {
        const std::vector<float> input = RandomFloats(rng, order + n);
        const std::vector<float> coefficients = RandomFloats(rng, order + 1);
        std::vector<float> portable(static_cast<size_t>(n), 0.0f);
        std::vector<float> vector(static_cast<size_t>(n), 0.0f);
        ApplyOperation<float, ConvolveFirFilterAndDataNoSimd<float>>(portable.data(), n, input.data(), order,
                                                                     coefficients.data());
        variant.driver(vector.data(), n, input.data(), order, coefficients.data());
        EXPECT_EQ(vector, portable) << variant.name << " n=" << n << " order=" << order;
      }
    }
  }
}

// The fused kernel adds each output of its whole blocks by one fused multiply-add per product,
// in the order of the coefficients, however many outputs it takes side by side: its sums are
// those floats, for outputs past several wide steps and orders below and above their spread.
TEST(ZqFirKernelsTest, TheFusedKernelsWholeBlocksAreOneFusedStepPerProductInOrder) {
  const CpuFeatures cpu = DetectCpuFeatures();
  if (!(cpu.avx2 && cpu.fma3)) GTEST_SKIP() << "the processor lacks AVX2 with FMA3";
  std::mt19937 rng(19);
  for (int n : {8, 56, 64, 72, 128, 200, 261}) {
    for (int order : {0, 7, 8, 30, 55, 56, 57, 63, 64, 100, 129}) {
      const std::vector<float> input = RandomFloats(rng, order + n);
      const std::vector<float> coefficients = RandomFloats(rng, order + 1);
      const std::vector<float> start = RandomFloats(rng, n);
      std::vector<float> output = start;
      ApplyOperation<float, ConvolveFirFilterAndDataAvx2AndFma3<float>>(output.data(), n, input.data(), order,
                                                                        coefficients.data());
      // With n = 261 the loop stops at 256: the exact claim covers whole blocks of eight only, so
      // the last five outputs are not compared here.
      for (int i = 0; i < n - n % 8; ++i) {
        // The chain starts from the value already in the output. Summing the products from zero
        // and adding the start at the end would round differently and break the exact comparison.
        float sum = start[static_cast<size_t>(i)];
        for (int j = 0; j <= order; ++j) {
          sum = std::fma(coefficients[static_cast<size_t>(order - j)], input[static_cast<size_t>(i + j)], sum);
        }
        ASSERT_EQ(output[static_cast<size_t>(i)], sum) << "n=" << n << " order=" << order << " output " << i;
      }
    }
  }
}

// Order -1 means order + 1 = 0 coefficients, and counts of 0 and -2 mean no outputs. The drivers
// must treat all three as nothing to do, so the eight values of 3 survive three calls in a row.
TEST(ZqFirKernelsTest, NegativeOrderOrNoOutputsLeaveTheOutputAlone) {
  const std::vector<float> input(16, 1.0f);
  const std::vector<float> coefficients(4, 1.0f);
  for (const Variant& variant : Variants()) {
    if (!variant.processorRunsIt) continue;
    std::vector<float> output(8, 3.0f);
    variant.driver(output.data(), 8, input.data(), -1, coefficients.data());
    variant.driver(output.data(), 0, input.data(), 3, coefficients.data());
    variant.driver(output.data(), -2, input.data(), 3, coefficients.data());
    EXPECT_EQ(output, std::vector<float>(8, 3.0f)) << variant.name;
  }
}

TEST(ZqFirKernelsTest, UnavailableVariantFailsOnWholeBlocksAndComputesShortOnes) {
  // This text is compared in full, so it has to change together with the message the kernels
  // throw.
  const std::string sentence =
      " implementation not available. You have to call functorObj->Available() before you can safely use it with "
      "ApplyOperation().";
  const std::vector<float> input(20, 1.0f);
  const std::vector<float> coefficients = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  // Calling this driver is possible on any processor, because the kernel's block operations throw
  // instead of executing vector instructions.
  const auto neon = &ApplyOperation<float, ConvolveFirFilterAndDataNeon<float>>;
  std::vector<float> output(8, 0.0f);
  // Six coefficients fill a filter block; two fill none.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { neon(output.data(), 4, input.data(), 5, coefficients.data()); }),
            "void ConvolveFirFilterAndDataNeon<float>::DataFilterBlockOperation(float *, const float *, const float "
            "*) [T = float]" +
                sentence);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { neon(output.data(), 8, input.data(), 1, coefficients.data()); }),
            "void ConvolveFirFilterAndDataNeon<float>::DataBlockOperation(float *, const float *, const float *) [T "
            "= float]" +
                sentence);
  // Both calls threw before they stored anything.
  EXPECT_EQ(output, std::vector<float>(8, 0.0f));
  // Three outputs are fewer than one block of four, so no vector step is reached. Over an input of
  // ones each output is the sum of the coefficients, 1 + 2 + 3 + 4 + 5 + 6 = 21, and the other
  // five stay 0.
  neon(output.data(), 3, input.data(), 5, coefficients.data());
  EXPECT_EQ(output, (std::vector<float>{21.0f, 21.0f, 21.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
}

// ApplyFIR clears the output, then runs the kernel its choice and the processor allow; an
// explicit choice that cannot be honoured falls back to the portable kernel.
TEST(ZqFirKernelsTest, ApplyFirChoosesTheKernelFromChoiceAndProcessor) {
  std::mt19937 rng(3);
  // 37 outputs are four blocks of eight and five over, and order 21 gives 22 coefficients, two
  // blocks and six over, so whole blocks and remainders both count in the result.
  const int n = 37;
  const int order = 21;
  const std::vector<float> input = RandomFloats(rng, order + n);
  const std::vector<float> coefficients = RandomFloats(rng, order + 1);
  auto run = [&](Driver driver) {
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    driver(out.data(), n, input.data(), order, coefficients.data());
    return out;
  };
  auto apply = [&](int choice) {
    // The 99s show whether ApplyFIR clears the output first: a kernel that added onto them would
    // be off by 99 everywhere.
    std::vector<float> out(static_cast<size_t>(n), 99.0f);
    ZqDsp::ApplyFIR(n, order, input.data(), out.data(), coefficients.data(), choice);
    return out;
  };
  const std::vector<float> portable = run(&ApplyOperation<float, ConvolveFirFilterAndDataNoSimd<float>>);
  const std::vector<float> fma = run(&ApplyOperation<float, ConvolveFirFilterAndDataAvx2AndFma3<float>>);
  const CpuFeatures detected = DetectCpuFeatures();
  {
    // With no features reported, each choice must end at the portable kernel, including 17 and -1.
    // The braces around each override end it before the next one begins.
    ZqScopedCpuFeaturesOverride none(CpuFeatures{});
    for (int choice : {0, 1, 2, 3, 4, 17, -1}) {
      EXPECT_EQ(apply(choice), portable) << "choice " << choice;
    }
  }
  {
    // SSE only: choices 1 and 2 are portable, 0 and 3 SSE (equal to portable bit for bit).
    CpuFeatures sseOnly;
    sseOnly.sse42 = true;
    ZqScopedCpuFeaturesOverride override(sseOnly);
    for (int choice : {0, 1, 2, 3}) {
      EXPECT_EQ(apply(choice), portable) << "choice " << choice;
    }
  }
  // The override may only claim what was really detected, since the calls below do execute the
  // fused kernel.
  if (detected.avx2 && detected.fma3) {
    ZqScopedCpuFeaturesOverride all(detected);
    EXPECT_EQ(apply(ZqDsp::kFirKernelAutomatic), fma);
    EXPECT_EQ(apply(ZqDsp::kFirKernelAvx2AndFma3), fma);
    // An AVX run is compared with the portable result because the two give the same floats; only
    // the fused kernel can be told apart by its values.
    EXPECT_EQ(apply(ZqDsp::kFirKernelAvx), portable);
    EXPECT_EQ(apply(ZqDsp::kFirKernelPortable), portable);
    CpuFeatures noFma = detected;
    noFma.fma3 = false;
    ZqScopedCpuFeaturesOverride withoutFma(noFma);
    // Without FMA3 the explicit choice falls back to the portable kernel. The automatic choice may
    // take any kernel that does not fuse, and the expected floats are the same.
    EXPECT_EQ(apply(ZqDsp::kFirKernelAvx2AndFma3), portable);
    EXPECT_EQ(apply(ZqDsp::kFirKernelAutomatic), portable);
  } else {
    std::printf("skipping the fused multiply-add dispatch: the processor lacks AVX2 or FMA3\n");
  }
}

}  // namespace

}  // namespace zq_fir_kernels_test
