#pragma once

#include <core/dsp/fft/ZqRealFourierTransform.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// One-shot convolution and correlation of whole float sequences, directly or through the FFT.
// Pure functions.
namespace ZqDsp {

// Full: all nx + nh - 1 values of the convolution; Same: nx values from index (nh - 1) / 2 of
// the full convolution. Any other value behaves as Full.
enum ConvolveMode : int32_t { Full = 0, Same = 1 };

// c[k] = sum over t of h[t] x[k - t], each value summed directly in increasing t. Throws
// std::runtime_error "...: Can not convolve with empty sequence." when nx or nh is 0.
std::vector<float> Convolve(const float* x, const size_t nx, const float* h, const size_t nh, ConvolveMode mode);
std::vector<float> Convolve(std::vector<float> x, std::vector<float> h, ConvolveMode mode);

// With reverse, the cross-correlation: Convolve(x, y reversed); without, Convolve(x, y).
std::vector<float> Correlate(const float* x, const size_t nx, const float* y, const size_t ny, ConvolveMode mode,
                             bool reverse);
std::vector<float> Correlate(std::vector<float> x, std::vector<float> y, ConvolveMode mode, bool reverse);

// The n values in reverse order.
std::vector<float> Reverse(const float* p, const size_t n);
std::vector<float> Reverse(const std::vector<float>& values);

// Convolve(x, b, Same): for a symmetric FIR filter b, x filtered without the filter's delay.
std::vector<float> FilterFIR(const std::vector<float>& x, const std::vector<float>& b);

// The inverse transform of the bin-wise product of two spectra, divided by the transform's
// length N: the circular convolution of the two transformed signals, their linear convolution
// when both were zero-padded to N >= nx + nh - 1. Single-sided and full spectra both serve.
// Throws std::runtime_error "...: Frequency spectrums must have equal length." for spectra of
// different sizes, std::invalid_argument for a missing transform, and the errors of the
// transform's InverseTransform (spectra of N/2 values or fewer).
std::vector<float> ConvolveFFT(const ZqFft::FrequencySpectrum& X, const ZqFft::FrequencySpectrum& H,
                               std::unique_ptr<ZqFft::ZqRealFourierTransform>& transform);
// The same into the caller's buffers, allocating nothing: product (at least X.size() values; it
// may be X or H) receives the bin-wise products divided by N, y (at least N values) the result.
// The division by N, a power of two, is exact and commutes with the transform, so the result has
// the bits of the form above. The products use the processor's vector kernel. Throws as above,
// and std::invalid_argument for buffers too short.
void ConvolveFFT(std::span<const ZqComplexFloat> X, std::span<const ZqComplexFloat> H,
                 ZqFft::ZqRealFourierTransform& transform, std::span<ZqComplexFloat> product, std::span<float> y);

// The wanted part of a linear convolution y of sequences of nx and nh values: Full, y[0] to
// y[nx + nh - 2]; Same, nx values from (nx + nh - 1) / 2 - nx / 2 (centred on the middle of the
// full result). Throws std::invalid_argument when nx or nh is 0 or y is shorter than the part.
std::vector<float> ExtractFilteringResultFFT(std::vector<float> y, const size_t nx, const size_t nh, ConvolveMode mode);
// The same part as a view into y, copying nothing.
std::span<const float> ExtractFilteringResultFFT(std::span<const float> y, const size_t nx, const size_t nh,
                                                 ConvolveMode mode);

}  // namespace ZqDsp
