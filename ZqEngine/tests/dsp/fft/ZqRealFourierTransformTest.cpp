// The real FFT: its bin layout, zero padding and stride, the unscaled inverse, the buffer checks,
// caller buffers at any alignment, concurrent use, and numpy's rfft and irfft as references.

#include <core/dsp/fft/ZqRealFourierTransform.h>

#include "ScipyReference.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zq_real_fourier_transform_test {

namespace {

using ZqFft::FrequencySpectrum;
using ZqFft::FullSpectrum;
using ZqFft::SingleSided;
using ZqFft::ZqRealFourierTransform;

// The length is passed as an exponent, so 6 means 64 points. With the default ForwardOnly a test
// may still call InverseTransform, as InverseOfForwardIsNTimesTheInput does on purpose.
std::unique_ptr<ZqRealFourierTransform> MakeTransform(size_t exponent, bool inverse = false) {
  return ZqRealFourierTransform::Create(
      ZqPowerOf2(exponent), inverse ? ZqRealFourierTransform::WithInverse : ZqRealFourierTransform::ForwardOnly);
}

// The seed fixes the sequence, so a failure can be repeated with the same samples. Tests that need
// independent signals must pass different seeds.
std::vector<float> RandomSignal(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = uniform(random);
  return x;
}

// The textbook DFT in double precision: bin k of x[0], x[s], ..., x[(n - 1) s].
std::complex<double> DirectBin(const std::vector<float>& x, size_t n, size_t k, size_t stride = 1) {
  std::complex<double> sum = 0;
  for (size_t i = 0; i < n; ++i) {
    // Positions past the end of x count as zero, which mirrors the transform's own padding and
    // lets callers pass the short signal itself.
    const double value = i * stride < x.size() ? x[i * stride] : 0.0;
    // Taking k * i modulo n first keeps the angle within one turn, where its sine and cosine lose
    // no accuracy to a large argument. For n = 64, k = 33 and i = 2, the product 66 becomes 2, the
    // same point on the circle.
    sum += value * std::polar(1.0, -2.0 * M_PI * static_cast<double>(k * i % n) / static_cast<double>(n));
  }
  return sum;
}

// A tolerance of 0.0f demands equal values, and several callers rely on that. The size assertion
// leaves just this helper when it fails, so the calling test goes on.
void ExpectNear(const FrequencySpectrum& actual, const FrequencySpectrum& expected, float tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t k = 0; k < actual.size(); ++k) {
    EXPECT_NEAR(actual[k].real(), expected[k].real(), tolerance) << "bin " << k;
    EXPECT_NEAR(actual[k].imag(), expected[k].imag(), tolerance) << "bin " << k;
  }
}

// Exponent 4 gives 16 points, one power of two below the limit; exponent 5 gives 32 and must be
// accepted.
TEST(ZqRealFourierTransformTest, RefusesLengthsBelow32) {
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { MakeTransform(4); }),
            "ZqRealFourierTransform: FFT length must be at least 32, got 16");
  EXPECT_EQ(MakeTransform(5)->GetLength().Value(), 32u);
}

TEST(ZqRealFourierTransformTest, TransformsConstantAndImpulse) {
  const auto fft = MakeTransform(6);
  const FrequencySpectrum constant = fft->ForwardTransform(std::vector<float>(64, 1.0f), FullSpectrum, 1);
  ASSERT_EQ(constant.size(), 64u);
  // Bin 0 is the plain sum of 64 ones, and small whole numbers add up exactly in float, so
  // equality is asked for here. In the other bins the terms cancel only to within rounding.
  EXPECT_EQ(constant[0], ZqComplexFloat(64.0f, 0.0f));
  for (size_t k = 1; k < 64; ++k) {
    EXPECT_NEAR(std::abs(constant[k]), 0.0f, 1e-5f) << "bin " << k;
  }
  std::vector<float> impulse(64, 0.0f);
  impulse[0] = 1.0f;
  // An impulse at sample 0 meets a twiddle factor of 1 in every bin, so the spectrum is flat at 1
  // + 0i. The single-sided form has 64 / 2 + 1 = 33 bins.
  const FrequencySpectrum flat = fft->ForwardTransform(impulse, SingleSided, 1);
  ASSERT_EQ(flat.size(), 33u);
  for (size_t k = 0; k < flat.size(); ++k) {
    EXPECT_NEAR(flat[k].real(), 1.0f, 1e-6f) << "bin " << k;
    EXPECT_NEAR(flat[k].imag(), 0.0f, 1e-6f) << "bin " << k;
  }
}

TEST(ZqRealFourierTransformTest, LaysOutSingleSidedAndFullSpectra) {
  const auto fft = MakeTransform(6);
  const std::vector<float> x = RandomSignal(64, 1);
  const FrequencySpectrum single = fft->ForwardTransform(x, SingleSided, 1);
  const FrequencySpectrum full = fft->ForwardTransform(x, FullSpectrum, 1);
  ASSERT_EQ(single.size(), 33u);
  ASSERT_EQ(full.size(), 64u);
  // For real input the twiddle factors of bin 0 are 1 and those of bin 32 alternate between 1 and
  // -1, so neither bin has an imaginary part.
  EXPECT_EQ(single[0].imag(), 0.0f);
  EXPECT_EQ(single[32].imag(), 0.0f);
  for (size_t k = 0; k <= 32; ++k) {
    // The lower half of the full spectrum must equal the single-sided one bit for bit in value;
    // the tolerance is for the comparison with the double precision sum.
    EXPECT_EQ(full[k], single[k]) << "bin " << k;
    const std::complex<double> expected = DirectBin(x, 64, k);
    EXPECT_NEAR(single[k].real(), expected.real(), 1e-4) << "bin " << k;
    EXPECT_NEAR(single[k].imag(), expected.imag(), 1e-4) << "bin " << k;
  }
  // The upper half follows from conjugate symmetry: bin 33 mirrors bin 31, and bin 63 mirrors bin
  // 1. Bins 0 and 32 are their own mirrors, so the loop starts after 32.
  for (size_t k = 33; k < 64; ++k) {
    EXPECT_EQ(full[k], std::conj(full[64 - k])) << "bin " << k;
  }
}

TEST(ZqRealFourierTransformTest, PadsShortInputAndIgnoresSamplesBeyondTheLength) {
  const auto fft = MakeTransform(6);
  const std::vector<float> x = RandomSignal(100, 2);
  std::vector<float> padded(x.begin(), x.begin() + 40);
  padded.resize(64, 0.0f);
  // The input of 40 samples must act like the same samples followed by 24 zeros, with no
  // difference at all in the result.
  ExpectNear(fft->ForwardTransform(std::span<const float>(x.data(), 40), SingleSided, 1),
             fft->ForwardTransform(padded, SingleSided, 1), 0.0f);
  // Here the input is too long: samples 64 to 99 must have no influence on the spectrum.
  ExpectNear(fft->ForwardTransform(x, SingleSided, 1),
             fft->ForwardTransform(std::span<const float>(x.data(), 64), SingleSided, 1), 0.0f);
}

TEST(ZqRealFourierTransformTest, ReadsEveryStrideThSample) {
  const auto fft = MakeTransform(6);
  const std::vector<float> x = RandomSignal(128, 3);
  std::vector<float> even(64);
  for (size_t i = 0; i < 64; ++i) even[i] = x[2 * i];
  // With stride 2 a 64-point transform spans 128 input samples and uses x[0], x[2], up to x[126].
  ExpectNear(fft->ForwardTransform(x, FullSpectrum, 2), fft->ForwardTransform(even, FullSpectrum, 1), 0.0f);

  // 100 samples are padded to 128 before every second one is taken.
  const std::vector<float> shorter(x.begin(), x.begin() + 100);
  const FrequencySpectrum strided = fft->ForwardTransform(shorter, SingleSided, 2);
  for (size_t k = 0; k <= 32; ++k) {
    // From i = 50 on, the index 2 * i reaches 100, the size of the short signal, so DirectBin adds
    // zeros there just as the padded transform should.
    const std::complex<double> expected = DirectBin(shorter, 64, k, 2);
    EXPECT_NEAR(strided[k].real(), expected.real(), 1e-4) << "bin " << k;
    EXPECT_NEAR(strided[k].imag(), expected.imag(), 1e-4) << "bin " << k;
  }
}

TEST(ZqRealFourierTransformTest, InverseOfForwardIsNTimesTheInput) {
  // The inverse must work both when its plan is requested at creation and when the transform was
  // created as ForwardOnly; the message tells the two runs apart.
  for (const bool preparedInverse : {true, false}) {
    const auto fft = MakeTransform(6, preparedInverse);
    const std::vector<float> x = RandomSignal(64, 4);
    const std::vector<float> y = fft->InverseTransform(fft->ForwardTransform(x, SingleSided, 1));
    ASSERT_EQ(y.size(), 64u);
    for (size_t i = 0; i < 64; ++i) {
      // Neither direction divides by the length, so a round trip multiplies by 64: a sample of 0.5
      // comes back as 32. Callers that want the original signal must divide by N themselves.
      EXPECT_NEAR(y[i], 64.0f * x[i], 1e-4f) << "sample " << i << (preparedInverse ? "" : ", plan made late");
    }
  }
}

TEST(ZqRealFourierTransformTest, EstimatedPlansGiveTheMeasuredOnesResults) {
  // The cases mix short and long lengths with both inverse settings, so the estimated inverse plan
  // is covered when made at creation and when made later.
  struct Case {
    size_t exponent;
    ZqRealFourierTransform::InversePlanInit inverse;
  } const cases[] = {{5, ZqRealFourierTransform::WithInverse},
                     {12, ZqRealFourierTransform::ForwardOnly},
                     {16, ZqRealFourierTransform::WithInverse}};
  for (const Case& c : cases) {
    const size_t n = size_t{1} << c.exponent;
    SCOPED_TRACE(n);
    const std::vector<float> x = RandomSignal(n, 11);
    const auto measured = ZqRealFourierTransform::Create(ZqPowerOf2(c.exponent), c.inverse);
    const auto estimated =
        ZqRealFourierTransform::Create(ZqPowerOf2(c.exponent), c.inverse, ZqRealFourierTransform::Estimated);
    const FrequencySpectrum spectrum = estimated->ForwardTransform(x, SingleSided, 1);
    // Rounding grows with the square root of the length for unit-sized samples.
    const float tolerance = 2e-6f * static_cast<float>(n);
    // Two planning modes may settle on different algorithms whose rounding differs, so the spectra
    // are compared within a tolerance instead of for equality.
    ExpectNear(spectrum, measured->ForwardTransform(x, SingleSided, 1), tolerance);
    // One bin is also checked against the direct sum, which would reveal an error common to both
    // kinds of plan. DirectBin takes n steps per bin, so checking the whole spectrum of 65536
    // points this way would be slow.
    EXPECT_NEAR(spectrum[3].real(), DirectBin(x, n, 3).real(), tolerance);
    EXPECT_NEAR(spectrum[3].imag(), DirectBin(x, n, 3).imag(), tolerance);
    const std::vector<float> y = estimated->InverseTransform(spectrum);
    ASSERT_EQ(y.size(), n);
    for (size_t i = 0; i < n; i += 7) {
      EXPECT_NEAR(y[i], static_cast<float>(n) * x[i], tolerance) << "sample " << i;
    }
  }
}

TEST(ZqRealFourierTransformTest, InverseIgnoresImaginaryPartsOfDcAndNyquist) {
  const auto fft = MakeTransform(5, true);
  // A 32-point transform has 32 / 2 + 1 = 17 single-sided bins, with the Nyquist bin at index 16.
  FrequencySpectrum spectrum(17, ZqComplexFloat(0.0f, 0.0f));
  // A real signal cannot have the imaginary parts 5 and 7 in these two bins. The real part 32 in
  // bin 0 alone adds 32 to each sample, because the inverse is not scaled, and that constant is
  // what must come out.
  spectrum[0] = {32.0f, 5.0f};
  spectrum[16] = {0.0f, 7.0f};
  const std::vector<float> y = fft->InverseTransform(spectrum);
  for (size_t i = 0; i < y.size(); ++i) {
    EXPECT_NEAR(y[i], 32.0f, 1e-5f) << "sample " << i;
  }
}

TEST(ZqRealFourierTransformTest, RefusesShortBuffersBeforeWritingAnything) {
  const auto fft = MakeTransform(6);
  // This value marks the output buffer, so that a write made before the exception is thrown can be
  // seen afterwards.
  const ZqComplexFloat untouched(-7.0f, -7.0f);
  struct Case {
    const char* name;
    size_t realSize;
    size_t complexSize;
    ZqFft::SpectrumType type;
    int stride;
    const char* expected;
  };
  // Each row breaks one requirement and meets the others, so the message shows which check fired.
  // The real buffer needs 64 * stride samples: at stride 2 that is 128, and 127 is one short.
  const Case cases[] = {
      {"real", 63, 33, SingleSided, 1, "Real data buffer is too short (was 63, expected >= 64)"},
      {"strided real", 127, 33, SingleSided, 2, "Real data buffer is too short (was 127, expected >= 128)"},
      {"full", 64, 63, FullSpectrum, 1, "Output buffer is too short (was 63, expected >= 64)"},
      {"single-sided", 64, 32, SingleSided, 1, "Complex data buffer is too short (was 32, expected >= 33)"},
      {"type", 64, 64, static_cast<ZqFft::SpectrumType>(2), 1, "Unknown spectrum type"},
      {"zero stride", 64, 33, SingleSided, 0, "Stride must be at least 1 (was 0)"},
      {"negative stride", 64, 33, SingleSided, -1, "Stride must be at least 1 (was -1)"},
  };
  for (const Case& c : cases) {
    const std::vector<float> real(c.realSize, 1.0f);
    std::vector<ZqComplexFloat> complex(c.complexSize, untouched);
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { fft->ForwardTransform(real, complex, c.type, c.stride); }),
              c.expected)
        << c.name;
    // A refused call must leave the caller's buffer as it was, which means that the checks have to
    // come before the transform writes.
    EXPECT_TRUE(std::all_of(complex.begin(), complex.end(), [&](ZqComplexFloat v) { return v == untouched; }))
        << c.name;
  }
  // The overload that returns its spectrum has to refuse an unknown type with the same message,
  // although the caller passes no output buffer.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [&] { fft->ForwardTransform(std::vector<float>(64), static_cast<ZqFft::SpectrumType>(-1), 1); }),
            "Unknown spectrum type");
  // When the buffers are long enough, CheckBuffers returns the number of real samples spanned: 64
  // * 3 = 192, and not the 256 that were offered.
  EXPECT_EQ(fft->CheckBuffers(std::vector<float>(256), std::vector<ZqComplexFloat>(33), SingleSided, 3), 192u);
}

TEST(ZqRealFourierTransformTest, RefusesShortInverseAndPowerBuffers) {
  const auto fft = MakeTransform(6, true);
  // The returning overload reports a short spectrum as std::runtime_error, while the overload with
  // a caller's buffer throws std::invalid_argument. Code that catches one type would miss the
  // other.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { fft->InverseTransform(FrequencySpectrum(32)); }),
            "std::vector<float> ZqFft::ZqRealFourierTransform::InverseTransform(std::span<const ZqComplexFloat>) "
            "Input buffer is too small to perform FFT operations.");
  std::vector<float> y(63);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { fft->InverseTransform(FrequencySpectrum(33), y); }),
            "Real data buffer is too short (was 63, expected >= 64)");
  // With the real buffer now long enough, the 32 bins are the sole remaining reason to refuse.
  y.resize(64);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { fft->InverseTransform(FrequencySpectrum(32), y); }),
            "Complex data buffer is too short (was 32, expected >= 33)");

  std::vector<float> power(32);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { fft->PowerSpectralDensity(FrequencySpectrum(33), power); }),
            "Output data buffer is too short (was 32, expected >= 33)");
  // Both buffers are one element short here and the message names the complex one, so this call
  // also fixes the order of the checks: the spectrum comes before the output.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { fft->PowerSpectralDensity(FrequencySpectrum(32), power); }),
            "Complex data buffer is too short (was 32, expected >= 33)");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { fft->PowerSpectralDensity(FrequencySpectrum(32)); }),
            "Complex data buffer is too short (was 32, expected >= 33)");
}

TEST(ZqRealFourierTransformTest, PowerSpectralDensityIsTheSquaredMagnitude) {
  const auto fft = MakeTransform(5);
  // The spectrum has 32 entries but 17 powers are expected, so a full spectrum is accepted and its
  // mirrored upper half adds nothing to the result.
  FrequencySpectrum spectrum(32, ZqComplexFloat(1.0f, 1.0f));
  spectrum[0] = {3.0f, 4.0f};
  spectrum[16] = {-2.0f, 0.0f};
  const std::vector<float> power = fft->PowerSpectralDensity(spectrum);
  ASSERT_EQ(power.size(), 17u);
  // The values are 3 * 3 + 4 * 4 = 25, 1 + 1 = 2 and (-2) * (-2) = 4. Bin 1 stays at 2, which
  // shows that inner bins are not doubled to make up for their mirrored partners.
  EXPECT_EQ(power[0], 25.0f);
  EXPECT_EQ(power[1], 2.0f);
  EXPECT_EQ(power[16], 4.0f);
}

// Spans that start one float (or one complex value) past FFTW's alignment take the copying path;
// the results must not depend on it.
TEST(ZqRealFourierTransformTest, GivesTheSameResultsForMisalignedBuffers) {
  const auto fft = MakeTransform(8, true);
  // One sample more than the 256 points leaves room to start at index 1 and still have a full
  // input.
  const std::vector<float> x = RandomSignal(257, 5);
  for (const auto type : {SingleSided, FullSpectrum}) {
    // The copy holds the same 256 values as the span starting at x.data() + 1, so the two calls
    // differ in their buffers and not in their data.
    const std::vector<float> tail(x.begin() + 1, x.end());
    std::vector<ZqComplexFloat> aligned(256);
    std::vector<ZqComplexFloat> shifted(257);
    fft->ForwardTransform(tail, aligned, type, 1);
    fft->ForwardTransform(std::span<const float>(x.data() + 1, 256), std::span<ZqComplexFloat>(shifted).subspan(1),
                          type, 1);
    // A single-sided result fills 256 / 2 + 1 = 129 bins; the rest of the buffer is not part of it
    // and is not compared.
    const size_t bins = type == SingleSided ? 129 : 256;
    for (size_t k = 0; k < bins; ++k) {
      EXPECT_EQ(shifted[k + 1], aligned[k]) << "bin " << k;
    }
  }
  const FrequencySpectrum spectrum = fft->ForwardTransform(x, SingleSided, 1);
  std::vector<float> aligned(256);
  std::vector<float> shifted(257);
  fft->InverseTransform(spectrum, aligned);
  fft->InverseTransform(std::span<const ZqComplexFloat>(spectrum), std::span<float>(shifted).subspan(1));
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(shifted[i + 1], aligned[i]) << "sample " << i;
  }
}

// Transforms of several lengths are created and run on several threads at once; each result must
// equal the one computed alone.
TEST(ZqRealFourierTransformTest, RunsOnSeveralThreadsAtOnce) {
  constexpr size_t kThreads = 4;
  // The longest transform used is 2^(8 + 3) = 2048 points, so none of them pads this signal; the
  // shorter ones take its beginning. The threads share it and only read it.
  const std::vector<float> x = RandomSignal(2048, 6);
  std::vector<FrequencySpectrum> expected;
  for (size_t t = 0; t < kThreads; ++t) {
    // The expected spectra are finished before a thread starts, so entry t holds the result for
    // length 2^(8 + t) and is only read from then on.
    expected.push_back(MakeTransform(8 + t)->ForwardTransform(x, SingleSided, 1));
  }
  // Each thread counts in its own element, so no lock is needed, and the main thread does the
  // reporting.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // In one round the four threads use four different lengths, and from round to round each
        // moves on to the next. Thread 1 starts with 512 points and reaches 256 in round 3, since
        // (1 + 3) % 4 is 0.
        const auto fft = MakeTransform(8 + (t + round) % kThreads, true);
        const size_t which = fft->GetLength().Exponent() - 8;
        const FrequencySpectrum spectrum = fft->ForwardTransform(x, SingleSided, 1);
        const std::vector<float> back = fft->InverseTransform(spectrum);
        const float n = static_cast<float>(fft->GetLength().Value());
        // The spectrum must match exactly, whereas the round trip is checked at one sample and
        // within rounding after the division by N.
        if (spectrum != expected[which] || std::abs(back[7] / n - x[7]) > 1e-5f) {
          ++mismatches[t];
        }
      }
    });
  }
  // The joins must come before the counters are read, since they make the threads' last writes
  // visible here.
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  }
}

// Forward transforms of random signals of every length from 32 to 4096 against numpy.fft.rfft, and
// inverse transforms of random spectra against numpy.fft.irfft. Tolerance: 4 eps log2(N) sqrt(N)
// times the largest input, with eps the unit roundoff of single precision (the inverse compared
// after dividing by N).
TEST(ZqRealFourierTransformTest, AgreesWithNumpy) {
  // The requests for all lengths are collected first, so the script runs once for the whole test.
  ScipyReference reference;
  std::vector<std::vector<float>> signals;
  std::vector<FrequencySpectrum> spectra;
  for (size_t e = 5; e <= 12; ++e) {
    const size_t n = size_t{1} << e;
    signals.push_back(RandomSignal(n, static_cast<unsigned>(e)));
    reference.Request("rfft").Vector(signals.back());
    // A spectrum of n / 2 + 1 bins needs n + 2 floats: 34 for the 17 bins of n = 32. Adding 100 to
    // the seed keeps these values apart from the signals.
    const std::vector<float> parts = RandomSignal(n + 2, static_cast<unsigned>(100 + e));
    FrequencySpectrum spectrum(n / 2 + 1);
    for (size_t k = 0; k < spectrum.size(); ++k) spectrum[k] = {parts[2 * k], parts[2 * k + 1]};
    spectra.push_back(spectrum);
    // Two requests per length, in this order, put the rfft answer for signal i at index 2 * i and
    // the irfft answer at 2 * i + 1. The length goes along because the number of bins alone does
    // not tell irfft whether it is even or odd.
    reference.Request("irfft " + std::to_string(n)).ComplexVector(spectrum);
  }
  ZQ_SCIPY_ANSWERS(answers, reference, 2 * signals.size());
  for (size_t i = 0; i < signals.size(); ++i) {
    const size_t exponent = i + 5;
    const size_t n = size_t{1} << exponent;
    // For 64 points this gives 4 * 6e-8 * 6 * 8, about 1.15e-5, and for 4096 points about 1.84e-4.
    const double tolerance = 4 * 6e-8 * static_cast<double>(exponent) * std::sqrt(static_cast<double>(n));
    const auto fft = MakeTransform(exponent, true);
    const FrequencySpectrum ours = fft->ForwardTransform(signals[i], SingleSided, 1);
    const std::vector<double>& rfft = answers[2 * i];
    // The script writes complex values as real and imaginary parts in turn, so bin k is found at 2
    // * k and 2 * k + 1.
    ASSERT_EQ(rfft.size(), 2 * ours.size()) << "N " << n;
    for (size_t k = 0; k < ours.size(); ++k) {
      EXPECT_NEAR(ours[k].real(), rfft[2 * k], tolerance) << "N " << n << " bin " << k;
      EXPECT_NEAR(ours[k].imag(), rfft[2 * k + 1], tolerance) << "N " << n << " bin " << k;
    }
    const std::vector<float> back = fft->InverseTransform(spectra[i]);
    const std::vector<double>& irfft = answers[2 * i + 1];
    ASSERT_EQ(irfft.size(), n);
    for (size_t j = 0; j < n; ++j) {
      // numpy's irfft divides by N and InverseTransform does not, so the division happens here
      // before the comparison.
      EXPECT_NEAR(back[j] / static_cast<double>(n), irfft[j], tolerance) << "N " << n << " sample " << j;
    }
  }
}

// The plans measured so far go into the kept file at once (a file FFTW cannot read is written
// anew, with a warning), leaving no ".new-<process id>" file; transforms planned from it give the same values.
TEST(ZqRealFourierTransformTest, KeepsItsMeasuredPlansInAFile) {
  ZqTestTempFolder folder;
  const std::filesystem::path file = folder / "plans";
  // A file that cannot be opened reads as an empty string, which then fails the check of the
  // opening characters.
  const auto ReadFile = [&] {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<float> signal = RandomSignal(1024, 7);
  // Planning this length before a file is named gives the process a plan to write, and its
  // spectrum is the reference for the three cases.
  const FrequencySpectrum before = MakeTransform(10, false)->ForwardTransform(signal, SingleSided, 1);
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    size_t warnings;
  } const cases[] = {{"no file", nullptr, 0}, {"not FFTW's", "not a plan\n", 1}, {"its own", "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content == nullptr) {
      std::filesystem::remove(file);
    } else if (*c.content != '\0') {
      std::ofstream(file) << c.content;
    }
    ZqLogCapture log;
    ZqRealFourierTransform::KeepPlansIn(file);
    EXPECT_EQ(log.Count("holds no plans FFTW reads"), c.warnings);
    // rfind with position 0 can match only at the start, so a result of 0 means that the file
    // begins with this text.
    EXPECT_EQ(ReadFile().rfind("(fftw-3", 0), 0u) << ReadFile();
    // Anything else in the folder, such as a temporary file left from the writing, fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      EXPECT_EQ(entry.path().filename(), "plans");
    }
    EXPECT_EQ(MakeTransform(10, false)->ForwardTransform(signal, SingleSided, 1), before);
  }
  // The kept path is not tied to a transform object and would outlast this test, so it is cleared
  // before the temporary folder goes out of scope.
  ZqRealFourierTransform::KeepPlansIn({});
}

}  // namespace

}  // namespace zq_real_fourier_transform_test
