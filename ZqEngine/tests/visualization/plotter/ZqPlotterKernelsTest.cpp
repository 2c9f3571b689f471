/*
 * Checks the portable, AVX2 and AVX-512 variants of the map kernels against plain double-precision
 * loops, and checks which variant is chosen for a given set of processor features. The formula
 * tests list the variants this processor can run and feed them seeded random input. CLEAN-SC
 * updates and beam spectra must also agree bit for bit between variants, while pair beam sums are
 * held to a tolerance only. The dispatch tests replace the detected features for the life of a
 * scoped object and compare function pointers. The beam-sum choice rests on a measurement whose
 * count is kept for the whole process, so that test holds whichever tests ran before it.
 */
#include <core/visualization/plotter/ZqBeamSpectraKernels.h>
#include <core/visualization/plotter/ZqBeamSumKernels.h>
#include <core/visualization/plotter/ZqCleanScKernels.h>

#include "support/ZqRandomFloats.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

std::vector<float> RandomFloats(std::mt19937& random, size_t count) { return ZqRandomFloats(random, count); }

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  // Comparing bytes is stricter than ==: it tells 0 from -0, and it accepts equal NaN patterns.
  // The size is compared first so that memcmp stays inside both vectors.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The inputs of one CLEAN-SC update and the map a kernel writes.
// FindPeak's rule: the first of the highest values above the limit and zero.
ZqCleanSc::Peak FirstHighest(const std::vector<float>& values, float limit) {
  // Starting from value 0 without an index means that nothing at or below zero can win, even with
  // a negative limit. Strict comparisons keep the first of equals and drop NaN: {0.2, 0.9, 0.9}
  // with limit 0.3 gives index 1.
  ZqCleanSc::Peak peak{0.0f, ZqCleanSc::kNoPeak};
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] > limit && values[i] > peak.value) {
      peak = {values[i], i};
    }
  }
  return peak;
}

// Owns the arrays of one update and points update at them. Resizing a vector or copying the object
// would leave pointers to the wrong storage, so each case is used in place and only its values are
// changed.
struct CleanScCase {
  CleanScCase(size_t points, size_t blocks) {
    // The seed depends on the sizes alone, so two cases of the same size are identical. That lets
    // each kernel have a fresh case and still be compared with the others.
    std::mt19937 random(static_cast<unsigned>(points * 131 + blocks * 7));
    spectraReal = RandomFloats(random, points * blocks);
    spectraImaginary = RandomFloats(random, points * blocks);
    coefficientsReal = RandomFloats(random, blocks);
    coefficientsImaginary = RandomFloats(random, blocks);
    values = RandomFloats(random, points);
    update.spectraReal = spectraReal.data();
    update.spectraImaginary = spectraImaginary.data();
    update.blocks = blocks;
    // Spectra are stored block after block: point i of block v is at v * points + i.
    update.stride = points;
    update.coefficientsReal = coefficientsReal.data();
    update.coefficientsImaginary = coefficientsImaginary.data();
    update.factor = 0.21f;
    update.values = values.data();
    update.limit = 0.3f;
  }

  std::vector<float> spectraReal, spectraImaginary, coefficientsReal, coefficientsImaginary, values;
  ZqCleanSc::ComponentUpdate update{};
};

// A kernel with the name of its instruction set.
template <typename Kernel>
struct NamedKernel {
  const char* name;
  Kernel kernel;
};

// Those of the portable, AVX2 and AVX-512 kernels that this processor runs.
template <typename Kernel>
std::vector<NamedKernel<Kernel>> KernelsOfThisProcessor(Kernel portable, Kernel avx2, Kernel avx512) {
  // The portable kernel needs no feature and comes first, so in the bit-for-bit comparisons it is
  // the one the others are measured against.
  std::vector<NamedKernel<Kernel>> kernels{{"portable", portable}};
  const CpuFeatures cpu = DetectCpuFeatures();
  if (cpu.avx2) {
    kernels.push_back({"avx2", avx2});
  }
  if (cpu.avx512f) {
    kernels.push_back({"avx512", avx512});
  }
  return kernels;
}

// The kernel that select gives without features, with AVX2, and with AVX2 and AVX-512F.
template <typename Kernel>
void ExpectDispatch(Kernel (*select)(), Kernel portable, Kernel avx2, Kernel avx512) {
  {
    // The override lasts as long as this object, so the inner block ends it before the next
    // feature set is tried.
    ZqScopedCpuFeaturesOverride none(CpuFeatures{});
    // Only the pointers are compared and the kernel is not called, so this also works for
    // instruction sets that this processor lacks.
    EXPECT_EQ(select(), portable);
  }
#if defined(__x86_64__) || defined(__i386__)
  CpuFeatures features;
  features.avx2 = true;
  {
    ZqScopedCpuFeaturesOverride with(features);
    EXPECT_EQ(select(), avx2);
  }
  // The AVX2 flag stays set: the step adds AVX-512F to it, and the wider kernel must win.
  features.avx512f = true;
  ZqScopedCpuFeaturesOverride with(features);
  EXPECT_EQ(select(), avx512);
#else
  (void)avx2;
  (void)avx512;
#endif
}

std::vector<NamedKernel<ZqCleanSc::Kernel>> CleanScKernels() {
  return KernelsOfThisProcessor<ZqCleanSc::Kernel>(&ZqCleanSc::UpdatePortable, &ZqCleanSc::UpdateAvx2,
                                                   &ZqCleanSc::UpdateAvx512);
}

TEST(ZqPlotterKernelsTest, CleanScKernelsLowerEveryPointOfTheirRangeByItsComponentsPower) {
  struct Size {
    // The kernel is given the range first..points. For {512, 13, 256} it may change points 256 to
    // 511 only, while the stride stays 512.
    size_t points, blocks, first;
  };
  // One lane, whole and partial vectors and passes of both widths, across the portable kernel's
  // stretches, and ranges that start past the first point.
  for (const Size& s : {Size{1, 1, 0}, Size{7, 13, 0}, Size{8, 13, 0}, Size{9, 2, 0}, Size{31, 13, 0}, Size{32, 1, 0},
                        Size{33, 13, 0}, Size{63, 13, 0}, Size{64, 2, 0}, Size{65, 13, 0}, Size{100, 5, 0},
                        Size{517, 13, 0}, Size{1030, 3, 0}, Size{512, 13, 256}, Size{300, 7, 37}}) {
    std::vector<float> first;
    for (const auto& k : CleanScKernels()) {
      // The kernel overwrites the values, so each one starts from a new case built from the same
      // seed.
      CleanScCase c(s.points, s.blocks);
      const std::vector<float> before = c.values;
      const ZqCleanSc::Peak peak = k.kernel(c.update, s.first, s.points);
      // The peak is the one after the update, so it is looked up in the values the kernel has just
      // written. The 0.3 must stay equal to the limit set in CleanScCase.
      ZqCleanSc::Peak expectedPeak =
          FirstHighest(std::vector<float>(c.values.begin() + static_cast<long>(s.first), c.values.end()), 0.3f);
      // The search ran on a copy that begins at first, so its index is moved back: 4 in a range
      // from 37 is point 41. The no-peak marker must not be moved.
      if (expectedPeak.index != ZqCleanSc::kNoPeak) expectedPeak.index += s.first;
      EXPECT_EQ(peak.index, expectedPeak.index) << k.name << " " << s.points;
      // Exact equality is right here, because both sides take the value from the same array.
      EXPECT_EQ(peak.value, expectedPeak.value) << k.name << " " << s.points;
      for (size_t i = 0; i < s.first; ++i) {
        EXPECT_EQ(c.values[i], before[i]) << k.name << " " << s.points << " " << i << " lies before the range";
      }
      for (size_t i = s.first; i < s.points; ++i) {
        // The component's amplitude at a point is the sum over the blocks of spectrum times
        // coefficient, with no conjugation at this stage.
        std::complex<double> product(0.0, 0.0);
        for (size_t v = 0; v < s.blocks; ++v) {
          product += std::complex<double>(c.spectraReal[v * s.points + i], c.spectraImaginary[v * s.points + i]) *
                     std::complex<double>(c.coefficientsReal[v], c.coefficientsImaginary[v]);
        }
        // The point loses the factor times the squared magnitude: an amplitude of 1 + 2i has the
        // norm 5 and lowers the value by 0.21 * 5 = 1.05.
        const double expected = before[i] - 0.21 * std::norm(product);
        // The bound is absolute near zero and grows with the value: 1e-5 at 0 and 4e-5 at -3.
        EXPECT_NEAR(c.values[i], expected, 1e-5 * (1.0 + std::fabs(expected))) << k.name << " " << s.points << " " << i;
      }
      // Every kernel gives the same map bit for bit.
      if (first.empty()) {
        // The vector is declared per size, so the first kernel of each size supplies the map that
        // the later ones must repeat.
        first = c.values;
      } else {
        EXPECT_TRUE(SameBits(first, c.values)) << k.name << " " << s.points << " points";
      }
    }
  }
}

TEST(ZqPlotterKernelsTest, CleanScPeakIsTheFirstOfEqualHighestValues) {
  // A factor of zero leaves the values as they are: equal highest values in other lanes, other
  // passes and the tail; values at the limit, below zero and NaN never count.
  struct Case {
    const char* name;
    // Pairs of point index and value, written over an otherwise non-positive map. Their order does
    // not matter: the first case lists 13 before 10 and still expects 10.
    std::vector<std::pair<size_t, float>> set;
    float limit;
    size_t expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c :
       {Case{"later lane first", {{13, 2.0f}, {10, 2.0f}, {45, 2.0f}}, 0.5f, 10},
        Case{"tail equal", {{35, 3.0f}, {69, 3.0f}}, 0.5f, 35}, Case{"tail higher", {{35, 3.0f}, {69, 3.5f}}, 0.5f, 69},
        Case{"at the limit", {{3, 1.0f}}, 1.0f, ZqCleanSc::kNoPeak},
        Case{"not a number", {{3, nan}, {40, 0.9f}}, 0.5f, 40},
        Case{"none above zero", {}, -5.0f, ZqCleanSc::kNoPeak}}) {
    for (const auto& k : CleanScKernels()) {
      CleanScCase cleanSc(70, 3);
      for (float& value : cleanSc.values) {
        // No random value can be a peak after this, so the outcome depends on the entries of the
        // case alone.
        value = -std::fabs(value);
      }
      for (const auto& [index, value] : c.set) {
        cleanSc.values[index] = value;
      }
      cleanSc.update.factor = 0.0f;
      cleanSc.update.limit = c.limit;
      // This goes through Update, which takes the kernel and a number of points, where the test
      // above calls the kernels directly with a range.
      const ZqCleanSc::Peak peak = ZqCleanSc::Update(k.kernel, cleanSc.update, 70);
      EXPECT_EQ(peak.index, c.expected) << k.name << " " << c.name;
    }
  }
}

TEST(ZqPlotterKernelsTest, CleanScDispatchFollowsTheProcessorFeatures) {
  ExpectDispatch<ZqCleanSc::Kernel>(&ZqCleanSc::SelectKernel, &ZqCleanSc::UpdatePortable, &ZqCleanSc::UpdateAvx2,
                                    &ZqCleanSc::UpdateAvx512);
}

std::vector<NamedKernel<ZqBeamSpectra::Kernel>> BeamSpectraKernels() {
  return KernelsOfThisProcessor<ZqBeamSpectra::Kernel>(&ZqBeamSpectra::ProductPortable, &ZqBeamSpectra::ProductAvx2,
                                                       &ZqBeamSpectra::ProductAvx512);
}

TEST(ZqPlotterKernelsTest, BeamSpectraKernelsFollowTheirFormulaAndAgreeBitForBit) {
  struct Size {
    size_t points, microphones, blocks;
  };
  constexpr size_t lanes = ZqBeamSpectra::kGroupPoints;
  // One point, partial and whole groups, and block counts that fill one pass of every kernel,
  // spill into the next or need several.
  for (const Size& s : {Size{1, 1, 1}, Size{16, 3, 6}, Size{17, 4, 7}, Size{40, 9, 12}, Size{40, 9, 13},
                        Size{33, 64, 25}, Size{5, 2, 0}}) {
    std::mt19937 random(static_cast<unsigned>(s.points * 31 + s.microphones * 7 + s.blocks));
    // Rounded up to whole groups: if a group had 16 points, 17 points would need (17 + 15) / 16 =
    // 2.
    const size_t groups = (s.points + lanes - 1) / lanes;
    // The three extra floats separate the rows of the blocks, so a kernel that took the padded
    // point count for the stride would write to the wrong places.
    const size_t stride = groups * lanes + 3;
    // Points past the last are zero in the layout.
    std::vector<float> steering = RandomFloats(random, groups * s.microphones * 2 * lanes);
    for (size_t g = 0; g < groups; ++g) {
      for (size_t m = 0; m < s.microphones; ++m) {
        for (size_t lane = 0; lane < lanes; ++lane) {
          if (g * lanes + lane >= s.points) {
            // Each group holds one entry per microphone: the real parts of all lanes, then their
            // imaginary parts. With 16 lanes and 4 microphones, group 1, microphone 2 starts at (4
            // + 2) * 32 = 192, with its imaginary parts from 208.
            steering[(g * s.microphones + m) * 2 * lanes + lane] = 0.0f;
            steering[(g * s.microphones + m) * 2 * lanes + lanes + lane] = 0.0f;
          }
        }
      }
    }
    const std::vector<float> blockReal = RandomFloats(random, s.microphones * s.blocks);
    const std::vector<float> blockImaginary = RandomFloats(random, s.microphones * s.blocks);
    std::vector<float> firstReal, firstImaginary, firstPower;
    for (const auto& k : BeamSpectraKernels()) {
      // The fill also makes the gaps between the rows defined and equal for all kernels, since the
      // whole buffers are compared bit for bit below.
      std::vector<float> real(s.blocks * stride, 7.0f), imaginary(s.blocks * stride, 7.0f);
      // A sentinel past the last point: the power is written for the map's points only.
      std::vector<float> power(groups * lanes + 1, 7.0f);
      ZqBeamSpectra::Product product{};
      product.steering = steering.data();
      product.microphones = s.microphones;
      product.blockReal = blockReal.data();
      product.blockImaginary = blockImaginary.data();
      product.blocks = s.blocks;
      product.spectraReal = real.data();
      product.spectraImaginary = imaginary.data();
      product.stride = stride;
      product.factor = 0.37f;
      product.power = power.data();
      product.points = s.points;
      // The range counts groups, not points.
      k.kernel(product, 0, groups);
      for (size_t i = 0; i < s.points; ++i) {
        const size_t g = i / lanes;
        const size_t lane = i % lanes;
        double expectedPower = 0.0;
        for (size_t v = 0; v < s.blocks; ++v) {
          std::complex<double> y(0.0, 0.0);
          for (size_t m = 0; m < s.microphones; ++m) {
            const float* entry = steering.data() + (g * s.microphones + m) * 2 * lanes;
            // The beam is the sum over the microphones of the conjugated steering entry times the
            // block's spectrum. Without the conjugate the phases would add up instead of
            // cancelling.
            y += std::conj(std::complex<double>(entry[lane], entry[lanes + lane])) *
                 std::complex<double>(blockReal[m * s.blocks + v], blockImaginary[m * s.blocks + v]);
          }
          // Rounding errors add up with the number of terms, so the tolerance grows with the
          // microphones.
          const double scale = 1e-5 * static_cast<double>(s.microphones);
          EXPECT_NEAR(real[v * stride + i], y.real(), scale) << k.name << " point " << i << " block " << v;
          EXPECT_NEAR(imaginary[v * stride + i], y.imag(), scale) << k.name << " point " << i << " block " << v;
          expectedPower += std::norm(y);
        }
        // With no blocks the sum is empty and the expected power is 0, so the kernel must still
        // overwrite the 7 in each point of the map.
        expectedPower *= 0.37;
        EXPECT_NEAR(power[i], expectedPower, 1e-5 * (1.0 + expectedPower) * static_cast<double>(s.microphones))
            << k.name << " point " << i;
      }
      for (size_t i = s.points; i < power.size(); ++i) {
        EXPECT_EQ(power[i], 7.0f) << k.name << " wrote the power of point " << i << " past the last";
      }
      // Both vectors are tested because the spectra are empty when there are no blocks. Asking for
      // firstReal alone would treat every kernel as the first and compare nothing.
      if (firstReal.empty() && firstPower.empty()) {
        firstReal = real;
        firstImaginary = imaginary;
        firstPower = power;
      } else {
        EXPECT_TRUE(SameBits(firstReal, real)) << k.name << " " << s.points << " points";
        EXPECT_TRUE(SameBits(firstImaginary, imaginary)) << k.name << " " << s.points << " points";
        EXPECT_TRUE(SameBits(firstPower, power)) << k.name << " " << s.points << " points";
      }
    }
  }
}

TEST(ZqPlotterKernelsTest, BeamSpectraDispatchFollowsTheProcessorFeatures) {
  ExpectDispatch<ZqBeamSpectra::Kernel>(&ZqBeamSpectra::SelectKernel, &ZqBeamSpectra::ProductPortable,
                                        &ZqBeamSpectra::ProductAvx2, &ZqBeamSpectra::ProductAvx512);
}

TEST(ZqPlotterKernelsTest, PairBeamSumsFollowTheirClassesShifts) {
  // Rows in classes of shifts -3, 0, 2 and 5: the second beam gets each row's samples shifted;
  // what lies outside first - 3..count + 5 of it stays as it was.
  const std::vector<ZqBeamSum::PairRows> classes{{-3, 4}, {0, 7}, {2, 1}, {5, 6}};
  constexpr int kRows = 18, kMargin = 8, kRowLength = 300;
  std::mt19937 random(7);
  const std::vector<float> data = RandomFloats(random, kRows * kRowLength);
  const std::vector<float> weights = RandomFloats(random, kRows);
  std::vector<int> offsets(kRows);
  for (int j = 0; j < kRows; ++j) {
    // The starts differ from row to row: row 3 begins at 900 + 10 + 15 % 11 = 914. The start is at
    // most 20 samples into a row, so 200 samples still end inside its 300.
    offsets[j] = j * kRowLength + 10 + (j * 5) % 11;
  }
  struct Kernel {
    const char* name;
    ZqBeamSum::PairKernel kernel;
  };
  std::vector<Kernel> kernels{{"portable", &ZqBeamSum::AddWeightedRowPairsPortable}};
  const CpuFeatures cpu = DetectCpuFeatures();
  if (cpu.avx2 && cpu.fma3) {
    kernels.push_back({"avx2", &ZqBeamSum::AddWeightedRowPairsAvx2AndFma3});
  }
  // The AVX-512 pair kernel also needs AVX-512VL, so this list is built by hand rather than with
  // KernelsOfThisProcessor.
  if (cpu.avx512f && cpu.avx512vl && cpu.avx2 && cpu.fma3) {
    kernels.push_back({"avx512", &ZqBeamSum::AddWeightedRowPairsAvx512});
  }
  for (const Kernel& k : kernels) {
    // Lanes, whole and partial vectors and stretches, a whole pass.
    for (const int count : {1, 7, 8, 31, 32, 45, 128, 200}) {
      // The kernels add to what is there, so the beams start from random values rather than zero.
      // New values are drawn for each run, because the kernels are not compared with one another
      // here.
      const std::vector<float> start = RandomFloats(random, 2 * (count + 2 * kMargin));
      std::vector<float> beams = start;
      float* first = beams.data() + kMargin;
      // Each beam has a margin of 8 on both sides. For a count of 7 the buffer has 46 floats, with
      // the first beam at 8 to 14 and the second at 31 to 37. The margin must exceed the largest
      // shift in either direction.
      float* second = beams.data() + count + 3 * kMargin;
      k.kernel(first, second, data.data(), offsets.data(), weights.data(), classes.data(),
               static_cast<int>(classes.size()), count);
      std::vector<double> expected(start.begin(), start.end());
      int j = 0;
      for (const auto& c : classes) {
        for (int r = 0; r < c.rows; ++r, ++j) {
          for (int t = 0; t < count; ++t) {
            const double product = static_cast<double>(weights[j]) * data[offsets[j] + t];
            expected[kMargin + t] += product;
            // Sample t of a row lands shift places earlier in the second beam: with shift 5,
            // sample 0 goes to second[-5], and with shift -3 the last one goes to second[count +
            // 2]. The writes into the margins are therefore expected.
            expected[count + 3 * kMargin + t - c.shift] += product;
          }
        }
      }
      // The whole buffer is compared, margins included, so a write outside the shifted ranges
      // shows up as well.
      for (size_t i = 0; i < beams.size(); ++i) {
        EXPECT_NEAR(beams[i], expected[i], 1e-5 * (1.0 + std::fabs(expected[i]))) << k.name << " " << count << " " << i;
      }
    }
  }
}

TEST(ZqPlotterKernelsTest, BeamSumKernelsAreMeasuredOncePerProcessAndKept) {
  // Several threads asking at once, and again after: one measurement, one answer.
  std::vector<ZqBeamSum::Kernels> answers(4);
  {
    std::vector<std::thread> threads;
    for (auto& answer : answers) {
      // Each thread writes its own element, and the vector keeps its size while they run, so the
      // references stay valid.
      threads.emplace_back([&answer] { answer = ZqBeamSum::SelectKernels(); });
    }
    for (auto& thread : threads) {
      // All threads must have finished before push_back below, which may move the elements.
      thread.join();
    }
  }
  answers.push_back(ZqBeamSum::SelectKernels());
  answers.push_back(ZqBeamSum::MeasuredKernels());
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.single, answers.front().single);
    EXPECT_EQ(answer.pair, answers.front().pair);
  }
  const CpuFeatures cpu = DetectCpuFeatures();
  // A measurement is needed only where both an AVX-512 and an AVX2 kernel can run. Otherwise a
  // single candidate is left and the count stays 0.
  const bool choice = cpu.avx512f && cpu.avx2 && cpu.fma3;
  EXPECT_EQ(ZqBeamSum::KernelMeasurements(), choice ? 1 : 0);
  // Only kernels the processor runs, and only the AVX-512 or AVX2 ones where it has both.
  if (choice) {
    EXPECT_TRUE(answers.front().single == &ZqBeamSum::AddWeightedRowsAvx512 ||
                answers.front().single == &ZqBeamSum::AddWeightedRowsAvx2AndFma3);
    // Without AVX-512VL the pair can only be the AVX2 kernel, even though the single-beam kernel
    // may be the AVX-512 one.
    EXPECT_TRUE((cpu.avx512vl && answers.front().pair == &ZqBeamSum::AddWeightedRowPairsAvx512) ||
                answers.front().pair == &ZqBeamSum::AddWeightedRowPairsAvx2AndFma3);
  } else if (cpu.avx2 && cpu.fma3) {
    EXPECT_EQ(answers.front().single, &ZqBeamSum::AddWeightedRowsAvx2AndFma3);
    EXPECT_EQ(answers.front().pair, &ZqBeamSum::AddWeightedRowPairsAvx2AndFma3);
  } else {
    EXPECT_EQ(answers.front().single, &ZqBeamSum::AddWeightedRowsPortable);
    EXPECT_EQ(answers.front().pair, &ZqBeamSum::AddWeightedRowPairsPortable);
  }
  // An override forces its path without measuring again, and the choice is back after it.
  {
    CpuFeatures avx2 = cpu;
    // Both AVX-512 flags are cleared while the rest of the detected features stay, which leaves
    // AVX2 with FMA3 where the processor has them.
    avx2.avx512f = false;
    avx2.avx512vl = false;
    ZqScopedCpuFeaturesOverride with(avx2);
    if (cpu.avx2 && cpu.fma3) {
      EXPECT_EQ(ZqBeamSum::SelectKernels().pair, &ZqBeamSum::AddWeightedRowPairsAvx2AndFma3);
    }
  }
  // Asked after the override has ended, and the unchanged count below shows that the kept answer
  // was returned rather than a new measurement.
  EXPECT_EQ(ZqBeamSum::SelectKernels().pair, answers.front().pair);
  EXPECT_EQ(ZqBeamSum::KernelMeasurements(), choice ? 1 : 0);
}

TEST(ZqPlotterKernelsTest, BeamSumPairKernelFollowsTheProcessorFeatures) {
  {
    // With no features, both the pair and the single-beam sums must fall back to the portable
    // code.
    ZqScopedCpuFeaturesOverride none(CpuFeatures{});
    EXPECT_EQ(ZqBeamSum::SelectKernels().pair, &ZqBeamSum::AddWeightedRowPairsPortable);
    EXPECT_EQ(ZqBeamSum::SelectKernels().single, &ZqBeamSum::AddWeightedRowsPortable);
  }
#if defined(__x86_64__) || defined(__i386__)
  CpuFeatures avx2;
  avx2.avx2 = true;
  // FMA3 is set together with AVX2 because the kernels expected here use both.
  avx2.fma3 = true;
  {
    ZqScopedCpuFeaturesOverride with(avx2);
    EXPECT_EQ(ZqBeamSum::SelectKernels().pair, &ZqBeamSum::AddWeightedRowPairsAvx2AndFma3);
    EXPECT_EQ(ZqBeamSum::SelectKernels().single, &ZqBeamSum::AddWeightedRowsAvx2AndFma3);
  }
  // AVX-512F alone leaves the pairs to the AVX2 kernel; with AVX-512VL they take the 32 registers.
  CpuFeatures avx512f = avx2;
  // Each feature set is a copy of the previous one with one flag added, so a changed choice can be
  // put down to that flag.
  avx512f.avx512f = true;
  {
    ZqScopedCpuFeaturesOverride with(avx512f);
    EXPECT_EQ(ZqBeamSum::SelectKernels().pair, &ZqBeamSum::AddWeightedRowPairsAvx2AndFma3);
    EXPECT_EQ(ZqBeamSum::SelectKernels().single, &ZqBeamSum::AddWeightedRowsAvx512);
  }
  CpuFeatures avx512vl = avx512f;
  avx512vl.avx512vl = true;
  ZqScopedCpuFeaturesOverride with(avx512vl);
  // AVX-512VL changes the pair kernel only. The single-beam kernel is the AVX-512 one with or
  // without it.
  EXPECT_EQ(ZqBeamSum::SelectKernels().pair, &ZqBeamSum::AddWeightedRowPairsAvx512);
  EXPECT_EQ(ZqBeamSum::SelectKernels().single, &ZqBeamSum::AddWeightedRowsAvx512);
#endif
}

}  // namespace
