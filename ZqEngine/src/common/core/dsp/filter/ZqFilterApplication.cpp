/*
 * Applies FIR and IIR filters to blocks of float samples and multiplies spectra by the filters'
 * gain. The block functions share one layout: p older samples lie ahead of the n current ones, so
 * output k belongs to position p + k and the sums can reach back p places. The in-place versions
 * copy the data behind that history and run ApplyFIR or ApplyIIR; their callers fill the history
 * first and carry it on afterwards. FilterIIR starts from zero history instead, and
 * FilterIIRCascade repeats it.
 */
#include <core/dsp/filter/ZqFilterApplication.h>

#include <core/dsp/filter/ZqFirKernels.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// These signatures name the failing operation at the start of the exception messages.
constexpr const char kApplyFirInplace[] =
    "void ZqDsp::ApplyFirInplace(ZqVector<float>&, const ZqVector<float>&, ZqVector<float>&)";
constexpr const char kApplyIir[] =
    "void ZqDsp::ApplyIIR(int, int, const float*, float*, float*, const float*, const float*)";
constexpr const char kApplyIirInplace[] =
    "void ZqDsp::ApplyIirInplace(ZqVector<float>&, const ZqVector<float>&, const ZqVector<float>&, "
    "ZqVector<float>&, ZqVector<float>&)";
constexpr const char kConvolveIirSample[] =
    "float ConvolveIIRSample(int, int, const float*, const float*, const float*, const float*)";
constexpr const char kFilterIir[] =
    "std::vector<float> ZqDsp::FilterIIR(std::vector<float>, std::vector<float>, std::vector<float>)";
constexpr const char kFilterIirCascade[] =
    "std::vector<float> ZqDsp::FilterIIRCascade(std::vector<float>, std::vector<float>, std::vector<float>, "
    "uint32_t)";
constexpr const char kFirSpectrum[] =
    "void ZqDsp::CalculateFirSpectrum(ZqVector<float>&, const ZqVector<float>&, const ZqVector<float>&, int)";
constexpr const char kIirSpectrum[] =
    "void ZqDsp::CalculateIirSpectrum(ZqVector<float>&, const ZqVector<float>&, const ZqVector<float>&, "
    "const ZqVector<float>&, int)";
constexpr const char kCutoffShift[] = "double ZqDsp::GetCascadeCutoffShiftFactorEstimate(int, int)";

// Takes plain character pointers, so the message is put together only on failure and a check that
// passes allocates nothing.
void Require(bool condition, const char* operation, const char* conditionText) {
  if (!condition) {
    throw std::invalid_argument(std::string(operation) + ": " + conditionText);
  }
}

// The processor's support and the kernel's own Available() must both hold; ApplyFIR moves on to
// its next branch otherwise.
template <typename Kernel>
bool Usable(bool processorHasIt) {
  return processorHasIt && Kernel::Available();
}

// The difference equation at position index; callers have checked a[0] != 0.
inline float DifferenceEquation(int index, int p, const float* x, const float* y, const float* a, const float* b) {
  // The index must be at least p, as the loop reads x and y back to index - p. It does not read
  // y[index], where the caller may then store the result.
  float v = b[0] * x[index];
  for (int j = 1; j <= p; ++j) {
    v += b[j] * x[index - j] - a[j] * y[index - j];
  }
  // Coefficients need not be normalised: with p = 0, b[0] = 2, a[0] = 2 and x = 3, v is 6 and the
  // result 3. With a[0] at 1 the division would change nothing and is skipped.
  return a[0] == 1.0f ? v : v / a[0];
}

}  // namespace

namespace ZqDsp {

// The output is cleared before the kernel reads the input, so the two must not overlap. With n at
// 0 or below nothing is written.
void ApplyFIR(int n, int p, const float* input, float* output, const float* b, int kernelChoice) {
  if (n <= 0) {
    return;
  }
  // One range for the thread sanitizer, where a loop of stores is checked float by float.
  std::memset(output, 0, static_cast<size_t>(n) * sizeof(float));
  const CpuFeatures cpu = GetCpuFeatures();
  const bool automatic = kernelChoice == kFirKernelAutomatic;
  // Automatic choice takes the first usable kernel in the order AVX2 with FMA3, AVX, SSE. A named
  // kernel is tried in its own branch alone: asking for AVX on a processor without it runs the
  // plain loop, not the SSE kernel.
  if ((automatic || kernelChoice == kFirKernelAvx2AndFma3) &&
      Usable<ConvolveFirFilterAndDataAvx2AndFma3<float>>(cpu.avx2 && cpu.fma3)) {
    ApplyOperation<float, ConvolveFirFilterAndDataAvx2AndFma3<float>>(output, n, input, p, b);
  } else if ((automatic || kernelChoice == kFirKernelAvx) && Usable<ConvolveFirFilterAndDataAvx<float>>(cpu.avx)) {
    ApplyOperation<float, ConvolveFirFilterAndDataAvx<float>>(output, n, input, p, b);
  } else if ((automatic || kernelChoice == kFirKernelSse) && Usable<ConvolveFirFilterAndDataSse<float>>(cpu.sse42)) {
    ApplyOperation<float, ConvolveFirFilterAndDataSse<float>>(output, n, input, p, b);
  } else {
    ApplyOperation<float, ConvolveFirFilterAndDataNoSimd<float>>(output, n, input, p, b);
  }
}

// The first entries of processing must already hold the samples that came before data, oldest
// first. With 3 coefficients the order is 2, so 4 samples need a processing buffer of exactly 6.
void ApplyFirInplace(ZqVector<float>& data, const ZqVector<float>& b, ZqVector<float>& processing) {
  Require(b.Size() > 0, kApplyFirInplace, "coeffB.Size() > 0");
  const int order = b.Size() - 1;
  Require(processing.Size() == data.Size() + order, kApplyFirInplace,
          "processingBuffer.Size() == (data.Size() + order)");
  if (data.Size() == 0) {
    return;
  }
  // The kernel reads this copy, so data can take the output without destroying samples that later
  // outputs still need.
  std::copy(data.Begin(), data.End(), processing.Begin() + order);
  ApplyFIR(data.Size(), order, processing.Data(), data.Data(), b.Data(), kFirKernelAutomatic);
}

// The first p entries of feedback are the outputs before this block. With p = 1, a = {1, -0.5}, b
// = {1, 0}, zero feedback and input {0, 1, 0, 0}, three samples come out as 1, 0.5 and 0.25.
void ApplyIIR(int n, int p, const float* input, float* feedback, float* output, const float* a, const float* b) {
  if (n <= 0) {
    return;
  }
  Require(p >= 0, kApplyIir, "order >= 0");
  Require(a[0] != 0.0f, kApplyIir, "coeffA[0] != 0");
  for (int k = 0; k < n; ++k) {
    const float v = DifferenceEquation(p + k, p, input, feedback, a, b);
    // Must be stored before the next step, which reads it as the previous output.
    feedback[p + k] = v;
    output[k] = v;
  }
}

// Both buffers start with their history. After the call their last order entries are the newest
// inputs and outputs, which the caller must move to the front before the next block; nothing is
// moved here.
void ApplyIirInplace(ZqVector<float>& data, const ZqVector<float>& a, const ZqVector<float>& b,
                     ZqVector<float>& processing, ZqVector<float>& feedback) {
  Require(a.Size() == b.Size(), kApplyIirInplace, "coeffA.Size() == coeffB.Size()");
  Require(b.Size() > 0, kApplyIirInplace, "coeffB.Size() > 0");
  const int order = b.Size() - 1;
  Require(processing.Size() == data.Size() + order, kApplyIirInplace,
          "processingBuffer.Size() == (data.Size() + order)");
  Require(feedback.Size() == data.Size() + order, kApplyIirInplace, "feedbackBuffer.Size() == (data.Size() + order)");
  // Checked ahead of the empty-data return, so unusable coefficients are reported even when there
  // is nothing to filter.
  Require(a[0] != 0.0f, kApplyIirInplace, "coeffA[0] != 0");
  if (data.Size() == 0) {
    return;
  }
  std::copy(data.Begin(), data.End(), processing.Begin() + order);
  ApplyIIR(data.Size(), order, processing.Data(), feedback.Data(), data.Data(), a.Data(), b.Data());
}

// Filters a whole signal in one go and keeps no state between calls. When a and b are both empty
// the signal comes back unchanged.
std::vector<float> FilterIIR(std::vector<float> x, std::vector<float> a, std::vector<float> b) {
  if (a.size() != b.size()) {
    throw std::runtime_error(std::string(kFilterIir) + ": a and b coeff buffers must have equal length.");
  }
  if (b.empty()) {
    return x;
  }
  Require(a[0] != 0.0f, kFilterIir, "coeffA[0] != 0");
  const int p = static_cast<int>(b.size()) - 1;
  const int n = static_cast<int>(x.size());
  // The p leading zeros stand for the time before the first sample: 3 coefficients and 4 samples
  // make 6 entries, the first 2 zero.
  std::vector<float> input(p + n, 0.0f);
  std::copy(x.begin(), x.end(), input.begin() + p);
  std::vector<float> feedback(p + n, 0.0f);
  std::vector<float> output(n, 0.0f);
  ApplyIIR(n, p, input.data(), feedback.data(), output.data(), a.data(), b.data());
  return output;
}

std::vector<float> FilterIIRCascade(std::vector<float> x, std::vector<float> a, std::vector<float> b, uint32_t count) {
  if (a.size() != b.size()) {
    throw std::runtime_error(std::string(kFilterIirCascade) + ": a and b coeff buffers must have equal length.");
  }
  Require(count > 0, kFilterIirCascade, "count > 0");
  for (uint32_t stage = 0; stage < count; ++stage) {
    // Each stage filters the previous stage's output from zero history; a and b are copied each
    // time because the next stage needs them again.
    x = FilterIIR(std::move(x), a, b);
  }
  return x;
}

// Multiplies into spectrum instead of overwriting it, so filters can be applied one after another;
// the caller must supply the starting values, such as ones for the bare response.
void CalculateFirSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies, const ZqVector<float>& b,
                          const int cascadingFactor) {
  Require(b.Size() > 0, kFirSpectrum, "coeffB.Size() > 0");
  Require(spectrum.Size() == frequencies.Size(), kFirSpectrum, "spectrum.Size() == frequencies.Size()");
  Require(cascadingFactor > 0, kFirSpectrum, "cascadingFactor > 0");
  const float pi = ZqAngle<float>::Pi().Rad();
  // Turns the squared magnitude into the gain of the cascade: 0.25 with two stages has exponent 1
  // and stays 0.25, which is the single gain of 0.5 applied twice.
  const float exponent = static_cast<float>(cascadingFactor) / 2.0f;
  for (int i = 0; i < frequencies.Size(); ++i) {
    const float omega = frequencies[i] * pi;
    float re = 0.0f;
    float im = 0.0f;
    for (int j = 0; j < b.Size(); ++j) {
      const float angle = static_cast<float>(j) * omega;
      re += b[j] * std::cos(angle);
      // The sign of the imaginary part does not matter, as only its square is used below.
      im += b[j] * std::sin(angle);
    }
    spectrum[i] *= std::pow(re * re + im * im, exponent);
  }
}

// Works as the FIR version does, with the feedback polynomial as divisor. Here spectrum may be
// longer than frequencies, and its further entries stay as they are.
void CalculateIirSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies, const ZqVector<float>& b,
                          const ZqVector<float>& a, const int cascadingFactor) {
  Require(b.Size() > 0, kIirSpectrum, "coeffB.Size() > 0");
  Require(a.Size() == b.Size(), kIirSpectrum, "coeffA.Size() == coeffB.Size()");
  Require(spectrum.Size() >= frequencies.Size(), kIirSpectrum, "spectrum.Size() >= frequencies.Size()");
  Require(cascadingFactor > 0, kIirSpectrum, "cascadingFactor > 0");
  // In double: near a pole at a low frequency the terms of the sums cancel to a small part of
  // their size, and single precision would leave decibels of error there.
  const double twoPi = 2.0 * ZqAngle<double>::Pi().Rad();
  const double exponent = static_cast<double>(cascadingFactor) / 2.0;
  for (int i = 0; i < frequencies.Size(); ++i) {
    const double omega = twoPi * static_cast<double>(frequencies[i]);
    double bRe = 0.0, bIm = 0.0, aRe = 0.0, aIm = 0.0;
    for (int j = 0; j < b.Size(); ++j) {
      const double angle = static_cast<double>(j) * omega;
      const double c = std::cos(angle);
      const double s = std::sin(angle);
      bRe += static_cast<double>(b[j]) * c;
      bIm += static_cast<double>(b[j]) * s;
      aRe += static_cast<double>(a[j]) * c;
      aIm += static_cast<double>(a[j]) * s;
    }
    // Since a[0] is part of the divisor, coefficients that are not normalised give the same gain
    // as in the difference equation.
    spectrum[i] = static_cast<float>(static_cast<double>(spectrum[i]) *
                                     std::pow((bRe * bRe + bIm * bIm) / (aRe * aRe + aIm * aIm), exponent));
  }
}

// For Butterworth low-passes in cascade, the -3 dB point of the whole relative to that of one
// stage. One stage gives 1; two stages of order 1 give the root of 0.414, about 0.644.
double GetCascadeCutoffShiftFactorEstimate(int p, int cascadingFactor) {
  Require(p > 0, kCutoffShift, "order > 0");
  Require(cascadingFactor > 0, kCutoffShift, "cascadingFactor > 0");
  return std::pow(std::pow(2.0, 1.0 / cascadingFactor) - 1.0, 1.0 / (2.0 * p));
}

}  // namespace ZqDsp

// Computes one output without storing it: the caller writes it to y[index] before asking for the
// next, and keeps index at p or above.
float ConvolveIIRSample(int index, int p, const float* x, const float* y, const float* a, const float* b) {
  Require(a[0] != 0.0f, kConvolveIirSample, "coeffA[0] != 0");
  return DifferenceEquation(index, p, x, y, a, b);
}
