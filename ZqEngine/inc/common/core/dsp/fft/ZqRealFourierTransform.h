#pragma once

#include <zqf/memory/ZqPowerOf2.h>

#include <complex>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

// A complex number of two single-precision floats (real, imaginary).
using ZqComplexFloat = std::complex<float>;

namespace ZqFft {

// The bins of a forward transform, X[0] first.
using FrequencySpectrum = std::vector<ZqComplexFloat>;

// Which bins a spectrum holds for a transform of length N: single-sided, bins 0 to N/2
// (N/2 + 1 values), or full, bins 0 to N - 1 (N values). Operations that take a type refuse any
// other value with std::invalid_argument "Unknown spectrum type".
enum SpectrumType : int32_t { SingleSided = 0, FullSpectrum = 1 };

// The real-input FFT of one power-of-two length N (at least 32).
//
// Forward: X[k] = sum over n of x[n s] e^(-2 pi i k n / N) for stride s, unnormalised; bins 0 and
// N/2 have an imaginary part of exactly 0, and the full spectrum holds X[N - k] = conj X[k].
// Inverse: y[n] = sum over k of Xh[k] e^(2 pi i k n / N), where Xh is the single-sided input
// completed by conjugate symmetry (the imaginary parts of bins 0 and N/2 are ignored); no
// scaling, so the inverse of the forward transform is N times the input.
//
// Buffer and type violations throw std::invalid_argument before any output is written. An
// instance reuses its working buffers: it serves one caller at a time; use one instance per
// thread. The slots with caller buffers allocate nothing.
class ZqRealFourierTransform {
 public:
  // Whether the caller will use the inverse transform too.
  enum InversePlanInit : int32_t { ForwardOnly = 0, WithInverse = 1 };
  // How the transform's plans are made: Measured times candidate plans once per length and
  // process (seconds of processor time for long transforms unless kept plans have them) and runs
  // fastest; Estimated picks a plan at once, for transforms that run too seldom to repay the
  // measuring. Either uses a measured plan kept for the length.
  enum PlanEffort : int32_t { Measured = 0, Estimated = 1 };

  // A new transform of the given length. Throws std::invalid_argument
  // "ZqRealFourierTransform: FFT length must be at least 32, got <N>" for shorter lengths and
  // std::runtime_error when the FFT library cannot serve the length.
  static std::unique_ptr<ZqRealFourierTransform> Create(ZqPowerOf2 length, InversePlanInit inversePlan,
                                                        PlanEffort effort = Measured);
  // Keeps what the FFT library learnt while planning (the plans it measured) in this file from one
  // start to the next: reads it now (a missing or unreadable file is left aside), writes what this
  // process has learnt into it now and after every new plan (through a ".new-<process id>" file
  // renamed over it). Measured plans then take no time at the next start. An empty path stops the keeping.
  static void KeepPlansIn(const std::filesystem::path& file);
  // The name of that file in a program's settings folder.
  static constexpr const char* kPlansFileName = "FftwWisdom_v1";

  virtual ~ZqRealFourierTransform() = default;
  ZqRealFourierTransform(const ZqRealFourierTransform&) = delete;
  ZqRealFourierTransform& operator=(const ZqRealFourierTransform&) = delete;

  // Transforms x[0], x[s], ..., x[(N - 1) s] into the first GetSpectrumSize(type) values of
  // spectrum. Refuses a stride below 1 and buffers too short for CheckBuffers.
  virtual void ForwardTransform(std::span<const float> x, std::span<ZqComplexFloat> spectrum, SpectrumType type,
                                int stride) = 0;
  // P[k] = |X[k]|^2 for k from 0 to N/2 into the first N/2 + 1 values of power. Throws
  // "Complex data buffer is too short (was ..., expected >= N/2 + 1)" or "Output data buffer is
  // too short (...)", in this order.
  virtual void PowerSpectralDensity(std::span<const ZqComplexFloat> spectrum, std::span<float> power);
  // The unscaled inverse of the first N/2 + 1 values of spectrum into the first N values of y.
  virtual void InverseTransform(std::span<const ZqComplexFloat> spectrum, std::span<float> y) = 0;

  // A new spectrum of GetSpectrumSize(type) bins. An x shorter than stride x N samples is
  // transformed as if zeros followed it; samples beyond stride x N are ignored.
  FrequencySpectrum ForwardTransform(std::span<const float> x, SpectrumType type, int stride);
  // N/2 + 1 new values.
  std::vector<float> PowerSpectralDensity(std::span<const ZqComplexFloat> spectrum);
  // N new values. Throws std::runtime_error ("... Input buffer is too small to perform FFT
  // operations.") when the spectrum holds N/2 values or fewer.
  std::vector<float> InverseTransform(std::span<const ZqComplexFloat> spectrum);

  // Checks the buffers of a forward transform and returns stride x N, the number of real samples
  // it reads. Throws std::invalid_argument, in this order: "Stride must be at least 1 (was s)",
  // "Real data buffer is too short (was <size>, expected >= <stride x N>)", for the full type
  // "Output buffer is too short (was <size>, expected >= <N>)", for the single-sided type
  // "Complex data buffer is too short (was <size>, expected >= <N/2 + 1>)", for any other type
  // "Unknown spectrum type".
  size_t CheckBuffers(std::span<const float> real, std::span<const ZqComplexFloat> complex, SpectrumType type,
                      int stride) const;

  // The length N.
  ZqPowerOf2 GetLength() const { return ZqPowerOf2(mExponent); }

 protected:
  // Throws as Create for lengths below 32.
  explicit ZqRealFourierTransform(ZqPowerOf2 length);

  const uint64_t mExponent;
  const uint64_t mLength;
};

}  // namespace ZqFft
