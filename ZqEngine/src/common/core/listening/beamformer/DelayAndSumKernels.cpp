/*
 * Weights and sums delayed samples from the phase rows, in a scalar version and an AVX version,
 * and picks one of them at run time. Both add the taps in ascending order for each output and
 * apply the gain once at the end, which keeps their rounding alike. Where the processor family is
 * not x86, the AVX entry point still exists but forwards to the portable one, so callers need no
 * conditional code.
 */
#include "DelayAndSumKernels.h"

#include <zqf/debug/ZqThreadSanitizer.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ZqDelayAndSumKernels {

void InterpolatePhasesPortable(float* out, const float* phases, long long stride, int padFactor, const float* kernel,
                               int taps, float gain, int count) {
  for (int i = 0; i < count; ++i) {
    out[i] = 0.0f;
  }
  // The taps form the outer loop and out serves as the running sum, so out must not overlap phases
  // or kernel.
  for (int j = 0; j < taps; ++j) {
    // Tap j reads row j % padFactor, starting j / padFactor samples along. With padFactor 4, tap 6
    // reads row 2 from sample 1.
    const float* row = phases + (j % padFactor) * stride + j / padFactor;
    const float tap = kernel[j];
    for (int i = 0; i < count; ++i) {
      out[i] += row[i] * tap;
    }
  }
  for (int i = 0; i < count; ++i) {
    out[i] *= gain;
  }
}

#if defined(__x86_64__) || defined(__i386__)

ZQ_NO_THREAD_SANITIZE __attribute__((target("avx"))) void InterpolatePhasesAvx(float* out, const float* phases,
                                                                               long long stride, int padFactor,
                                                                               const float* kernel, int taps,
                                                                               float gain, int count) {
  // Leaves before the reports below, whose lengths are cast to an unsigned size and would become
  // huge for a negative count.
  if (count <= 0) return;
  ZqThreadSanitizer::Read(kernel, static_cast<std::size_t>(taps) * sizeof(float));
  // Row q serves taps q, q + padFactor and so on, so its last start is (taps - 1 - q) / padFactor.
  // With 10 taps and padFactor 4, row 1 is read from sample 2 at the latest, by tap 9.
  for (int q = 0; q < padFactor && q < taps; ++q) {
    ZqThreadSanitizer::Read(phases + q * stride,
                            static_cast<std::size_t>((taps - 1 - q) / padFactor + count) * sizeof(float));
  }
  ZqThreadSanitizer::Write(out, static_cast<std::size_t>(count) * sizeof(float));
  const __m256 g = _mm256_set1_ps(gain);
  int i = 0;
  // A count of 27 is split into 16 outputs here, 8 in the next loop and 3 in the scalar tail.
  for (; i + 16 <= count; i += 16) {
    __m256 a = _mm256_setzero_ps();
    __m256 b = _mm256_setzero_ps();
    for (int j = 0; j < taps; ++j) {
      const float* row = phases + (j % padFactor) * stride + j / padFactor + i;
      const __m256 tap = _mm256_set1_ps(kernel[j]);
      a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(row), tap));
      b = _mm256_add_ps(b, _mm256_mul_ps(_mm256_loadu_ps(row + 8), tap));
    }
    _mm256_storeu_ps(out + i, _mm256_mul_ps(a, g));
    _mm256_storeu_ps(out + i + 8, _mm256_mul_ps(b, g));
  }
  for (; i + 8 <= count; i += 8) {
    __m256 a = _mm256_setzero_ps();
    for (int j = 0; j < taps; ++j) {
      const float* row = phases + (j % padFactor) * stride + j / padFactor + i;
      a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(row), _mm256_set1_ps(kernel[j])));
    }
    _mm256_storeu_ps(out + i, _mm256_mul_ps(a, g));
  }
  for (; i < count; ++i) {
    float a = 0.0f;
    for (int j = 0; j < taps; ++j) {
      a += phases[(j % padFactor) * stride + j / padFactor + i] * kernel[j];
    }
    out[i] = a * gain;
  }
}

InterpolatePhasesKernel SelectInterpolatePhases() {
  // Only the AVX function is compiled for that instruction set, so the test has to come before any
  // call to it; without AVX it would stop on an illegal instruction.
  return GetCpuFeatures().avx ? &InterpolatePhasesAvx : &InterpolatePhasesPortable;
}

#else

void InterpolatePhasesAvx(float* out, const float* phases, long long stride, int padFactor, const float* kernel,
                          int taps, float gain, int count) {
  InterpolatePhasesPortable(out, phases, stride, padFactor, kernel, taps, gain, count);
}

InterpolatePhasesKernel SelectInterpolatePhases() { return &InterpolatePhasesPortable; }

#endif

}  // namespace ZqDelayAndSumKernels
