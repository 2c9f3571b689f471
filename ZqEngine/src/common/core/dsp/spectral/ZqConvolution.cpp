#include <core/dsp/spectral/ZqConvolution.h>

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
  const size_t count = mode == Same ? nx : nx + nh - 1;
  std::vector<float> c(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t k = first + i;
    // t runs over 0 <= t < nh with 0 <= k - t < nx.
    const size_t tBegin = k >= nx ? k - nx + 1 : 0;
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
  if (!reverse) {
    return Convolve(x, nx, y, ny, mode);
  }
  const std::vector<float> reversed = Reverse(y, ny);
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

std::vector<float> FilterFIR(const std::vector<float>& x, const std::vector<float>& b) {
  return Convolve(x.data(), x.size(), b.data(), b.size(), Same);
}

std::vector<float> ConvolveFFT(const ZqFft::FrequencySpectrum& X, const ZqFft::FrequencySpectrum& H,
                               std::unique_ptr<ZqFft::ZqRealFourierTransform>& transform) {
  static constexpr const char* kSignature =
      "std::vector<float> ZqDsp::ConvolveFFT(const ZqFft::FrequencySpectrum &, const ZqFft::FrequencySpectrum &, "
      "std::unique_ptr<ZqFft::ZqRealFourierTransform> &)";
  if (X.size() != H.size()) {
    throw std::runtime_error(std::string(kSignature) + ": Frequency spectrums must have equal length.");
  }
  if (!transform) {
    throw std::invalid_argument(std::string(kSignature) + ": No transform given.");
  }
  ZqFft::FrequencySpectrum product(X.size());
  for (size_t k = 0; k < X.size(); ++k) {
    product[k] = X[k] * H[k];
  }
  std::vector<float> y = transform->InverseTransform(std::span<const ZqComplexFloat>(product));
  // The inverse is unscaled: it returns N times the circular convolution, whichever of the two
  // spectrum types the caller passed.
  const float length = static_cast<float>(y.size());
  for (float& value : y) {
    value /= length;
  }
  return y;
}

std::vector<float> ExtractFilteringResultFFT(std::vector<float> y, const size_t nx, const size_t nh,
                                             ConvolveMode mode) {
  static constexpr const char* kSignature =
      "std::vector<float> ZqDsp::ExtractFilteringResultFFT(std::vector<float>, const size_t, const size_t, "
      "ConvolveMode)";
  if (nx == 0 || nh == 0) {
    throw std::invalid_argument(std::string(kSignature) + ": Can not extract the convolution with empty sequence.");
  }
  const size_t fullCount = nx + nh - 1;
  const size_t first = mode == Same ? fullCount / 2 - nx / 2 : 0;
  const size_t count = mode == Same ? nx : fullCount;
  if (y.size() < first + count) {
    throw std::invalid_argument(std::string(kSignature) + ": Result buffer is too short (was " +
                                std::to_string(y.size()) + ", expected >= " + std::to_string(first + count) + ")");
  }
  const auto begin = y.begin() + static_cast<std::ptrdiff_t>(first);
  return std::vector<float>(begin, begin + static_cast<std::ptrdiff_t>(count));
}

}  // namespace ZqDsp
