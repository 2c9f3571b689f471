/*
 * Adds weighted float rows into a running sum, either one row per call or several rows in a single
 * pass over the sum. Both shapes exist as a plain loop and as an AVX variant, and the Select
 * functions ask for the processor's features at run time and hand back a matching function
 * pointer. On other architectures the AVX names forward to the plain loops, so callers build
 * unchanged.
 */
#include "ZqScaleAndAddKernels.h"

#include <zqf/debug/ZqThreadSanitizer.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ZqScaleAndAddKernels {

// __restrict promises that sum and row do not overlap, which lets the compiler vectorize without
// checking; callers must keep that promise.
void AddScaledPortable(float* __restrict sum, const float* __restrict row, float weight, int count) {
  for (int k = 0; k < count; ++k) {
    sum[k] += weight * row[k];
  }
}

void AddScaledRowsPortable(float* sum, const float* const* rows, const float* weights, int rowCount, int count) {
  for (int k = 0; k < count; ++k) {
    // The local s means one load and one store of sum[k] however many rows there are. With sum[k]
    // = 1, weights 0.5 and 2, and row values 4 and 3, s goes 1, 3, 9. Row order matters, since
    // float addition rounds at each step.
    float s = sum[k];
    for (int r = 0; r < rowCount; ++r) {
      s += weights[r] * rows[r][k];
    }
    sum[k] = s;
  }
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// The rows' pointers and weights stay in registers: one instantiation per row count.
template <int N>
ZQ_NO_THREAD_SANITIZE __attribute__((target("avx"))) void AddScaledRowsAvxOf(float* sum, const float* const* rows,
                                                                             const float* weights, int count) {
  // Local copies, because a store through sum could alias weights as far as the compiler knows and
  // would force a reload in each step.
  const float* row[N];
  __m256 w[N];
  float scalar[N];
  for (int r = 0; r < N; ++r) {
    row[r] = rows[r];
    scalar[r] = weights[r];
    w[r] = _mm256_set1_ps(weights[r]);
  }
  int k = 0;
  // Only whole groups of eight run here: count = 19 takes k = 0 and 8 and leaves 16 to 18 to the
  // tail. The unaligned loads put no alignment demand on the buffers.
  for (; k + 8 <= count; k += 8) {
    __m256 s = _mm256_loadu_ps(sum + k);
    for (int r = 0; r < N; ++r) {
      s = _mm256_add_ps(s, _mm256_mul_ps(w[r], _mm256_loadu_ps(row[r] + k)));
    }
    _mm256_storeu_ps(sum + k, s);
  }
  // The tail repeats the same operations in the same row order, so a sample's bits do not depend
  // on which loop handled it.
  for (; k < count; ++k) {
    float s = sum[k];
    for (int r = 0; r < N; ++r) {
      s += scalar[r] * row[r][k];
    }
    sum[k] = s;
  }
}

}  // namespace

ZQ_NO_THREAD_SANITIZE __attribute__((target("avx"))) void AddScaledRowsAvx(float* sum, const float* const* rows,
                                                                           const float* weights, int rowCount,
                                                                           int count) {
  // Returns before the rows and weights are read, which the kernel does ahead of its loops.
  if (count <= 0) return;
  // Turns the run-time row count into a compile-time N; a larger kMaxRows needs further cases here
  // to stay on AVX.
  switch (rowCount) {
    case 1:
      return AddScaledRowsAvxOf<1>(sum, rows, weights, count);
    case 2:
      return AddScaledRowsAvxOf<2>(sum, rows, weights, count);
    case 3:
      return AddScaledRowsAvxOf<3>(sum, rows, weights, count);
    case 4:
      return AddScaledRowsAvxOf<4>(sum, rows, weights, count);
    case 5:
      return AddScaledRowsAvxOf<5>(sum, rows, weights, count);
    case 6:
      return AddScaledRowsAvxOf<6>(sum, rows, weights, count);
    case 7:
      return AddScaledRowsAvxOf<7>(sum, rows, weights, count);
    case 8:
      return AddScaledRowsAvxOf<8>(sum, rows, weights, count);
    default:
      return AddScaledRowsPortable(sum, rows, weights, rowCount, count);
  }
}

AddScaledRowsKernel SelectAddScaledRows() { return GetCpuFeatures().avx ? &AddScaledRowsAvx : &AddScaledRowsPortable; }

// The target names AVX alone: without FMA the compiler cannot fuse the multiply and the add.
ZQ_NO_THREAD_SANITIZE __attribute__((target("avx"))) void AddScaledAvx(float* sum, const float* row, float weight,
                                                                       int count) {
  if (count <= 0) return;
  const __m256 w = _mm256_set1_ps(weight);
  int k = 0;
  // Two vectors a step, then one, then single samples: count = 27 splits into 16, 8 and 3.
  for (; k + 16 <= count; k += 16) {
    const __m256 a = _mm256_add_ps(_mm256_loadu_ps(sum + k), _mm256_mul_ps(w, _mm256_loadu_ps(row + k)));
    const __m256 b = _mm256_add_ps(_mm256_loadu_ps(sum + k + 8), _mm256_mul_ps(w, _mm256_loadu_ps(row + k + 8)));
    _mm256_storeu_ps(sum + k, a);
    _mm256_storeu_ps(sum + k + 8, b);
  }
  for (; k + 8 <= count; k += 8) {
    _mm256_storeu_ps(sum + k, _mm256_add_ps(_mm256_loadu_ps(sum + k), _mm256_mul_ps(w, _mm256_loadu_ps(row + k))));
  }
  for (; k < count; ++k) {
    sum[k] += weight * row[k];
  }
}

AddScaledKernel SelectAddScaled() { return GetCpuFeatures().avx ? &AddScaledAvx : &AddScaledPortable; }

Kernels SelectKernels() {
  return GetCpuFeatures().avx ? Kernels{&AddScaledAvx, &AddScaledRowsAvx}
                              : Kernels{&AddScaledPortable, &AddScaledRowsPortable};
}

#else

void AddScaledAvx(float* sum, const float* row, float weight, int count) { AddScaledPortable(sum, row, weight, count); }

AddScaledKernel SelectAddScaled() { return &AddScaledPortable; }

void AddScaledRowsAvx(float* sum, const float* const* rows, const float* weights, int rowCount, int count) {
  AddScaledRowsPortable(sum, rows, weights, rowCount, count);
}

AddScaledRowsKernel SelectAddScaledRows() { return &AddScaledRowsPortable; }

Kernels SelectKernels() { return Kernels{&AddScaledPortable, &AddScaledRowsPortable}; }

#endif

}  // namespace ZqScaleAndAddKernels
