/*
 * Checks the single-precision DFT kernel table and the products taken with it. A DftCoefficients
 * object is built from a bin list, a transform length and a zero padding, and CalculateDft then
 * multiplies its rows with a block of length minus padding samples. The tests go from a kernel
 * known by hand, through agreement between the pointer and matrix forms and the refusal of
 * misshapen input, to a comparison with numpy. Results asked for in double are expected to be the
 * float results widened, so exact equality is used between the two.
 */
#include <core/dsp/kernels/ZqDftCoefficients.h>

#include <support/ZqErrorText.h>
#include <support/ZqReferenceTool.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const float kHalfRoot2 = static_cast<float>(std::sqrt(0.5));

// Writes through At for each cell, so the result does not depend on how the matrix lays out its
// rows. With zero rows or columns nothing is written.
ZqMatrix<float> Filled(int rows, int columns, float value) {
  ZqMatrix<float> matrix(rows, columns, -1);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      matrix.At(r, c) = value;
    }
  }
  return matrix;
}

}  // namespace

TEST(ZqDftCoefficientsTest, HoldsTheKernelOfThePresentSamples) {
  const ZqDsp::DftCoefficients coefficients(ZqVector<int>{1}, 8, 4);
  EXPECT_EQ(coefficients.NumberOfCoeffs(), 4);
  EXPECT_EQ(coefficients.NumberOfFreqs(), 1);
  EXPECT_EQ(coefficients.GetZeroPadding(), 4);
  // The angle of sample j at bin 1 of 8 is -2 pi j / 8, a step of -45 degrees: j = 1 gives
  // (0.7071, -0.7071) and j = 2 gives (0, -1). The columns are samples 0 to 3, so the padding
  // stands for the last four samples of the transform, not the first.
  const float real[] = {1.0f, kHalfRoot2, 0.0f, -kHalfRoot2};
  const float imaginary[] = {0.0f, -kHalfRoot2, -1.0f, -kHalfRoot2};
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(coefficients.GetRealPart().At(0, j), real[j], 1e-7f) << j;
    EXPECT_NEAR(coefficients.GetImaginaryPart().At(0, j), imaginary[j], 1e-7f) << j;
  }
}

TEST(ZqDftCoefficientsTest, DftOfOnesIsTheSumOfTheKernel) {
  const ZqDsp::DftCoefficients coefficients(ZqVector<int>{1}, 8, 4);
  // The real parts 1, 0.7071, 0 and -0.7071 add up to 1; the imaginary parts 0, -0.7071, -1 and
  // -0.7071 add up to -(1 + sqrt 2), about -2.4142.
  const std::complex<double> expected(1.0, -(1.0 + std::sqrt(2.0)));
  // A block of four samples may come as a column or as a row; both shapes must give the same sum.
  for (const auto& values : {Filled(4, 1, 1.0f), Filled(1, 4, 1.0f)}) {
    const auto single = ZqDsp::CalculateDft<float>(coefficients, values);
    ASSERT_EQ(single.Size(), 1);
    EXPECT_NEAR(single.At(0).real(), expected.real(), 1e-6);
    EXPECT_NEAR(single.At(0).imag(), expected.imag(), 1e-6);
    const auto wide = ZqDsp::CalculateDft<double>(coefficients, values);
    ASSERT_EQ(wide.Size(), 1);
    // Exact on purpose: the double form must accumulate in float and widen at the end. Summing in
    // double would give other low bits and fail here, even if it were closer to the true value.
    EXPECT_EQ(wide.At(0), std::complex<double>(single.At(0)));
  }
}

// The blocks of the narrowband plotters go through the pointer form; a matrix, whether a row, a
// packed column or a column over padded rows, gives the same bits, and each bin is the dot
// product of its coefficient rows with the samples.
TEST(ZqDftCoefficientsTest, ThePointerAndMatrixFormsGiveTheSameBits) {
  // 64 - 9 leaves 55 samples, an odd count that is no multiple of a vector width, so a vectorised
  // product has a remainder to handle.
  const ZqDsp::DftCoefficients coefficients(ZqVector<int>{1, 3, 7}, 64, 9);
  const int n = coefficients.NumberOfCoeffs();
  std::vector<float> samples(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) samples[static_cast<size_t>(j)] = std::sin(0.61f * static_cast<float>(j)) - 0.2f;
  std::complex<float> pointed[3];
  ZqDsp::CalculateDft<float>(coefficients, samples.data(), pointed);
  std::complex<double> widened[3];
  ZqDsp::CalculateDft<double>(coefficients, samples.data(), widened);
  for (int r = 0; r < 3; ++r) {
    // The reference sums in double from the float coefficients, which leaves the rounding of the
    // float sums as the main difference and explains the 1e-5 tolerance below.
    double re = 0.0;
    double im = 0.0;
    for (int j = 0; j < n; ++j) {
      re += double(coefficients.GetRealPart().At(r, j)) * samples[static_cast<size_t>(j)];
      im += double(coefficients.GetImaginaryPart().At(r, j)) * samples[static_cast<size_t>(j)];
    }
    EXPECT_NEAR(pointed[r].real(), re, 1e-5) << r;
    EXPECT_NEAR(pointed[r].imag(), im, 1e-5) << r;
    EXPECT_EQ(widened[r], std::complex<double>(pointed[r])) << r;
  }
  ZqMatrix<float> row(1, n, -1);
  ZqMatrix<float> column(n, 1, -1);
  // The row stride of 16 puts gaps between consecutive samples of this column, so they cannot be
  // read as one contiguous run.
  ZqMatrix<float> padded(n, 1, 16);
  for (int j = 0; j < n; ++j) {
    row.At(0, j) = column.At(j, 0) = padded.At(j, 0) = samples[static_cast<size_t>(j)];
  }
  for (const auto* values : {&row, &column, &padded}) {
    const auto single = ZqDsp::CalculateDft<float>(coefficients, *values);
    ASSERT_EQ(single.Size(), 3);
    for (int r = 0; r < 3; ++r) {
      // Compared without tolerance: the order of the additions has to be the same whatever the
      // layout, because float sums change with their order.
      EXPECT_EQ(single.At(r), pointed[r]) << values->GetNumberOfRows() << "x" << values->GetNumberOfColumns()
                                          << ", stride " << values->GetRowStride() << ", bin " << r;
    }
  }
}

TEST(ZqDftCoefficientsTest, RefusesBlocksOfTheWrongShape) {
  const ZqDsp::DftCoefficients coefficients(ZqVector<int>{1}, 8, 4);
  // The message starts with the signature of the function that throws, including the instantiated
  // T, so each result type needs its own expected text. Changing that signature changes these
  // strings.
  const std::string floatSignature =
      "ZqVector<std::complex<T>> ZqDsp::CalculateDft(const ZqDsp::DftCoefficients &, const ZqMatrix<float> &) "
      "[T = float]";
  const std::string doubleSignature =
      "ZqVector<std::complex<T>> ZqDsp::CalculateDft(const ZqDsp::DftCoefficients &, const ZqMatrix<float> &) "
      "[T = double]";
  struct Case {
    int rows;
    int columns;
    std::string message;
  };
  // The first three blocks are vectors with the wrong number of samples and get the count in the
  // message. The 4 x 2 block has the right number of rows but is neither a row nor a column, so it
  // gets the shape message instead.
  const std::vector<Case> cases = {
      {5, 1, ": dimension mismatch, expected 4 samples, was 5"},
      {1, 3, ": dimension mismatch, expected 4 samples, was 3"},
      {1, 1, ": dimension mismatch, expected 4 samples, was 1"},
      {4, 2, ": @param values must be N*1 (column vector)"},
  };
  for (const auto& c : cases) {
    const auto values = Filled(c.rows, c.columns, 1.0f);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqDsp::CalculateDft<float>(coefficients, values); }),
              floatSignature + c.message)
        << c.rows << " x " << c.columns;
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqDsp::CalculateDft<double>(coefficients, values); }),
              doubleSignature + c.message)
        << c.rows << " x " << c.columns;
  }
}

TEST(ZqDftCoefficientsTest, EmptySelectionsGiveEmptyResults) {
  // All samples padding: no columns, and the DFT of no samples is zero at every bin.
  const ZqDsp::DftCoefficients padded(ZqVector<int>{1, 2}, 8, 8);
  EXPECT_EQ(padded.NumberOfCoeffs(), 0);
  EXPECT_EQ(padded.NumberOfFreqs(), 2);
  const auto zeros = ZqDsp::CalculateDft<float>(padded, ZqMatrix<float>(0, 1, -1));
  ASSERT_EQ(zeros.Size(), 2);
  EXPECT_EQ(zeros.At(0), std::complex<float>(0.0f, 0.0f));
  EXPECT_EQ(zeros.At(1), std::complex<float>(0.0f, 0.0f));

  // No bins but no padding either: the kernel keeps its eight columns, so a block must still bring
  // eight samples, and the result has no entries.
  const ZqDsp::DftCoefficients noBins(ZqVector<int>(), 8, 0);
  EXPECT_EQ(noBins.NumberOfFreqs(), 0);
  EXPECT_EQ(noBins.NumberOfCoeffs(), 8);
  EXPECT_EQ(ZqDsp::CalculateDft<double>(noBins, Filled(8, 1, 1.0f)).Size(), 0);
}

TEST(ZqDftCoefficientsTest, RefusesMorePaddingThanTheTransformHolds) {
  // Padding equal to the length is accepted, as the empty selection above shows; 9 of 8 is the
  // first value refused. The constructor throws invalid_argument, unlike the runtime_error of a
  // misshapen block.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { ZqDsp::DftCoefficients(ZqVector<int>{1}, 8, 9); }),
            "ZqDsp::DftCoefficients::DftCoefficients(ZqVector<int>, int, int): zero padding 9 exceeds the DFT "
            "length 8");
}

// numpy's FFT of the zero-padded block at the same bins, for random blocks of the sizes the
// narrowband plots use and a few odd ones.
TEST(ZqDftCoefficientsTest, MatchesNumpyFftAtTheSelectedBins) {
  struct Case {
    int length;
    int padding;
    std::vector<int> bins;
  };
  // The list mixes even and odd lengths, bin 0, bins at and above half the length (8 and 15 of
  // 16), and 2048 with 2047 padding, where a single sample is left and each bin equals that
  // sample.
  const std::vector<Case> cases = {
      {8, 4, {0, 1, 3}},    {16, 0, {0, 1, 7, 8, 15}}, {1024, 768, {5, 100, 511}}, {4096, 3840, {93, 1000}},
      {2048, 2047, {1, 2}}, {15, 2, {0, 4, 14}},       {4096, 0, {1, 2047, 2048}},
  };
  // The fixed seed repeats the same blocks on each run with the same standard library. The
  // reference gets the sample values themselves, so it does not have to reproduce the generator.
  std::mt19937 random(20240601);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::ostringstream input;
  // Nine significant digits bring a float back unchanged from its text, so both sides transform
  // identical samples.
  input.precision(9);
  std::vector<ZqMatrix<float>> blocks;
  for (const auto& c : cases) {
    ZqMatrix<float> block(c.length - c.padding, 1, -1);
    // One line per case: length, padding, number of bins, the bins, then the samples. The bin
    // count tells the reader where the samples begin.
    input << c.length << " " << c.padding << " " << c.bins.size();
    for (int k : c.bins) {
      input << " " << k;
    }
    for (int j = 0; j < block.GetNumberOfRows(); ++j) {
      block.At(j, 0) = sample(random);
      input << " " << block.At(j, 0);
    }
    input << "\n";
    blocks.push_back(std::move(block));
  }
  // A single run serves the whole list; the answers come back one line per case in the order sent,
  // which is why blocks and cases share the index i below.
  const auto output =
      ZqRunReferenceTool(std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/dsp/dft_reference.py", input.str());
  // The numpy requirement is looked at only once the run has given no output; the failure after it
  // is for a script that did not work for some other reason.
  if (!output) {
    ZQ_REQUIRE_PYTHON_MODULE("numpy");
    FAIL() << "dft_reference.py failed";
  }
  std::istringstream lines(*output);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "no reference for case " << i;
    std::istringstream words(line);
    const ZqDsp::DftCoefficients coefficients(ZqVector<int>(c.bins.data(), c.bins.data() + c.bins.size()), c.length,
                                              c.padding);
    const auto values = ZqDsp::CalculateDft<double>(coefficients, blocks[i]);
    ASSERT_EQ(values.Size(), static_cast<int>(c.bins.size()));
    // Single-precision kernels: the angle of sample j, up to 2 pi k M / N, carries a rounding
    // error of about 2^-23 of itself; over M samples of magnitude <= 1 such errors add up like
    // a random walk (three standard deviations), beside the float sums themselves.
    const double samples = c.length - c.padding;
    for (size_t r = 0; r < c.bins.size(); ++r) {
      double re = 0;
      double im = 0;
      // The reference line holds a real and an imaginary part for each bin, in the order the bins
      // were sent.
      words >> re >> im;
      const double largestAngle = 2.0 * M_PI * c.bins[r] * samples / c.length;
      // For length 8, padding 4 and bin 1 the angle is pi and the tolerance about 4.4e-5, nearly
      // all from the first term. For length 4096 without padding at bin 2048 the angle is about
      // 12868 and the tolerance about 0.63, mostly from the second. At bin 0 the first term alone
      // remains.
      const double tolerance = 1e-5 * samples + 3.0 * std::ldexp(largestAngle, -22) * std::sqrt(samples);
      EXPECT_NEAR(values.At(static_cast<int>(r)).real(), re, tolerance) << "N " << c.length << " bin " << c.bins[r];
      EXPECT_NEAR(values.At(static_cast<int>(r)).imag(), im, tolerance) << "N " << c.length << " bin " << c.bins[r];
    }
  }
}
