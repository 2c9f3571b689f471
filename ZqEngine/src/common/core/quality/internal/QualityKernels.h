#pragma once

// The loops of a quality-assurance pass over one channel's samples and its correlation values.
//
// The sums run in double over eight partial sums: value i of the first n - n % 8 goes into
// partial sum i % 8, the partial sums are added as ((p0 + p4) + (p2 + p6)) + ((p1 + p5) + (p3 + p7)),
// and the last n % 8 values are then added one at a time. Each value is first rounded to the
// float x[i] * scale. Every kernel keeps that order and rounds each operation alone (no fused
// multiply-add), so a pass gives the same bits on every processor. No bounds checks, no
// allocation.

#include <complex>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace ZqQualityKernels {

struct Kernels {
  // The sum of x[i] * scale for i below n.
  double (*sum)(const float* x, size_t n, float scale);
  // The sum of d^2, d = x[i] * scale - mean, for i below n.
  double (*squaredDeviations)(const float* x, size_t n, float scale, double mean);
  // The sums of d^2 and of d^4, d as above, into *squares and *fourthPowers.
  void (*deviationPowers)(const float* x, size_t n, float scale, double mean, double* squares, double* fourthPowers);
};

// Plain C++, for any processor.
const Kernels& PortableKernels();
// Four doubles (eight floats) per instruction. Only where the processor has AVX.
const Kernels& AvxKernels();
// The fastest set the processor runs (see GetCpuFeatures).
const Kernels& SelectKernels();

// mean = sum / n; excess kurtosis = n s4 / s2^2 - 3 written as s4 / (m2 m2 n) - 3, m2 = s2 / n,
// as ZqStatistics::kurtosis computes it from its sums.
double Kurtosis(const Kernels& kernels, const float* x, size_t n, float scale);

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};

// count zeroed values of a trivial T on a 64-byte boundary, which suits any vector load and the
// FFT library's plans. Throws std::bad_alloc when memory runs out.
template <typename T>
std::unique_ptr<T[], AlignedFree> AllocateAligned(size_t count) {
  constexpr size_t kAlignment = 64;
  const size_t bytes = ((sizeof(T) * (count == 0 ? 1 : count)) + kAlignment - 1) / kAlignment * kAlignment;
  void* p = std::aligned_alloc(kAlignment, bytes);
  if (p == nullptr) throw std::bad_alloc();
  for (size_t i = 0; i < count; ++i) new (static_cast<T*>(p) + i) T();
  return std::unique_ptr<T[], AlignedFree>(static_cast<T*>(p));
}

}  // namespace ZqQualityKernels
