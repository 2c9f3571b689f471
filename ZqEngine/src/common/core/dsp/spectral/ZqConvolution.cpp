/*
 * Convolves and correlates float sequences, either by direct summation or through spectra.
 * Convolve does the direct sum, and Correlate and FilterFIR are built on it. On the spectral route
 * the caller supplies two spectra, ConvolveFFT multiplies them and transforms back, and
 * ExtractFilteringResultFFT then cuts the wanted stretch out of the time signal. The allocating
 * overloads wrap the pointer and span forms, which hold the actual work.
 */
#include <core/dsp/spectral/ZqConvolution.h>

#include "ZqSpectrumProductKernels.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ZqDsp {

std::vector<float> Convolve(const float* x, const size_t nx, const float* h, const size_t nh, ConvolveMode mode) {
  if (nx == 0 || nh == 0) {
    throw std::runtime_error(
        "std::vector<float> ZqDsp::Convolve(const float *, const size_t, const float *, const size_t, "
        "ConvolveMode): Can not convolve with empty sequence.");
  }
  // The wanted stretch [first, first + count) of the full convolution.
  const size_t first = mode == Same ? (nh - 1) / 2 : 0;
  // Same keeps nx values from the middle: nx = 5 and nh = 3 have a full length of 7, and indices 1
  // to 5 are returned.
  const size_t count = mode == Same ? nx : nx + nh - 1;
  std::vector<float> c(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t k = first + i;
    // t runs over 0 <= t < nh with 0 <= k - t < nx.
    const size_t tBegin = k >= nx ? k - nx + 1 : 0;
    // Both bounds keep the unsigned k - t from wrapping or passing the end of x. With nx = 5, nh =
    // 3 and k = 6, t takes only the value 2 and the sum is h[2] * x[4].
    const size_t tEnd = std::min(nh, k + 1);
    float sum = 0.0f;
    for (size_t t = tBegin; t < tEnd; ++t) {
      sum += h[t] * x[k - t];
    }
    c[i] = sum;
  }
  return c;
}

std::vector<float> Convolve(std::vector<float> x, std::vector<float> h, ConvolveMode mode) {
  return Convolve(x.data(), x.size(), h.data(), h.size(), mode);
}

std::vector<float> Correlate(const float* x, const size_t nx, const float* y, const size_t ny, ConvolveMode mode,
                             bool reverse) {
  // Convolution with a time-reversed sequence is correlation, so without reverse the caller passes
  // y already turned round.
  if (!reverse) {
    return Convolve(x, nx, y, ny, mode);
  }
  const std::vector<float> reversed = Reverse(y, ny);
  // An empty y comes through Reverse as an empty vector and is then refused by Convolve.
  return Convolve(x, nx, reversed.data(), ny, mode);
}

std::vector<float> Correlate(std::vector<float> x, std::vector<float> y, ConvolveMode mode, bool reverse) {
  return Correlate(x.data(), x.size(), y.data(), y.size(), mode, reverse);
}

std::vector<float> Reverse(const float* p, const size_t n) {
  if (n == 0) {
    return {};
  }
  return std::vector<float>(std::make_reverse_iterator(p + n), std::make_reverse_iterator(p));
}

std::vector<float> Reverse(const std::vector<float>& values) { return {values.rbegin(), values.rend()}; }

// The output is as long as x, and samples beyond its ends count as zero. For a symmetric b of odd
// length, Same also takes out the filter's delay: 5 taps would delay by 2 samples, and the result
// starts at index 2.
std::vector<float> FilterFIR(const std::vector<float>& x, const std::vector<float>& b) {
  return Convolve(x.data(), x.size(), b.data(), b.size(), Same);
}

namespace {

// Shared by both ConvolveFFT overloads, so their errors carry the same prefix.
constexpr const char* kConvolveFftSignature =
    "std::vector<float> ZqDsp::ConvolveFFT(const ZqFft::FrequencySpectrum &, const ZqFft::FrequencySpectrum &, "
    "std::unique_ptr<ZqFft::ZqRealFourierTransform> &)";

void CheckEqualLengths(size_t x, size_t h) {
  if (x != h) {
    throw std::runtime_error(std::string(kConvolveFftSignature) + ": Frequency spectrums must have equal length.");
  }
}

}  // namespace

std::vector<float> ConvolveFFT(const ZqFft::FrequencySpectrum& X, const ZqFft::FrequencySpectrum& H,
                               std::unique_ptr<ZqFft::ZqRealFourierTransform>& transform) {
  CheckEqualLengths(X.size(), H.size());
  // Must come before the first dereference of transform, just below.
  if (!transform) {
    throw std::invalid_argument(std::string(kConvolveFftSignature) + ": No transform given.");
  }
  // Sized to the bins and the transform length, so the buffer check in the span form holds for
  // this call.
  ZqFft::FrequencySpectrum product(X.size());
  std::vector<float> y(transform->GetLength().Value());
  ConvolveFFT(X, H, *transform, product, y);
  return y;
}

void ConvolveFFT(std::span<const ZqComplexFloat> X, std::span<const ZqComplexFloat> H,
                 ZqFft::ZqRealFourierTransform& transform, std::span<ZqComplexFloat> product, std::span<float> y) {
  CheckEqualLengths(X.size(), H.size());
  const size_t length = transform.GetLength().Value();
  // A real transform of length N needs N/2 + 1 bins: for N = 8, four bins are refused and five
  // accepted.
  if (X.size() <= length / 2) {
    // The error of the transform's allocating inverse, which the form above has always passed on.
    throw std::runtime_error(
        "std::vector<float> ZqFft::ZqRealFourierTransform::InverseTransform(std::span<const ZqComplexFloat>) Input "
        "buffer is too small to perform FFT operations.");
  }
  // Larger buffers are allowed, so a caller can reuse them between calls; values past the needed
  // part are not written by the product.
  if (product.size() < X.size() || y.size() < length) {
    throw std::invalid_argument(std::string(kConvolveFftSignature) + ": Result buffers are too short (were " +
                                std::to_string(product.size()) + " bins and " + std::to_string(y.size()) +
                                " values, expected >= " + std::to_string(X.size()) + " and " + std::to_string(length) +
                                ")");
  }
  // The inverse is unscaled: it returns N times the circular convolution, whichever of the two
  // spectrum types the caller passed. Dividing the products instead of the result saves a pass:
  // N is a power of two, so the division is exact either way.
  const float scale = 1.0f / static_cast<float>(length);
  // X and H keep their values unless product is one of them, which the kernels permit.
  ZqSpectrumProductKernels::SelectMultiply()(X.data(), H.data(), scale, product.data(), X.size());
  // Both spans are cut to the exact sizes in use, whatever spare room the caller's buffers have.
  transform.InverseTransform(product.first(X.size()), y.first(length));
}

std::vector<float> ExtractFilteringResultFFT(std::vector<float> y, const size_t nx, const size_t nh,
                                             ConvolveMode mode) {
  const std::span<const float> part = ExtractFilteringResultFFT(std::span<const float>(y), nx, nh, mode);
  // part points into the local y, so the values must be copied out before returning.
  return std::vector<float>(part.begin(), part.end());
}

// Returns a view into y without copying; it is valid only as long as the caller's buffer.
std::span<const float> ExtractFilteringResultFFT(std::span<const float> y, const size_t nx, const size_t nh,
                                                 ConvolveMode mode) {
  static constexpr const char* kSignature =
      "std::vector<float> ZqDsp::ExtractFilteringResultFFT(std::vector<float>, const size_t, const size_t, "
      "ConvolveMode)";
  if (nx == 0 || nh == 0) {
    throw std::invalid_argument(std::string(kSignature) + ": Can not extract the convolution with empty sequence.");
  }
  // The length of the linear convolution. A transform at least this long keeps the circular result
  // from wrapping round: nx = 5 and nh = 3 need 7 values, so a length of 8 will do.
  const size_t fullCount = nx + nh - 1;
  // For nx = 5 and nh = 3 this is 7 / 2 - 5 / 2 = 3 - 2 = 1, both divisions rounding down.
  const size_t first = mode == Same ? fullCount / 2 - nx / 2 : 0;
  const size_t count = mode == Same ? nx : fullCount;
  if (y.size() < first + count) {
    throw std::invalid_argument(std::string(kSignature) + ": Result buffer is too short (was " +
                                std::to_string(y.size()) + ", expected >= " + std::to_string(first + count) + ")");
  }
  return y.subspan(first, count);
}

}  // namespace ZqDsp
