/*
 * Limits OpenBLAS to one thread as the library loads and provides strided sums of real values. A
 * namespace-scope object calls ConfigurePlatformNumerics during static initialization, and the
 * shared once_flag turns later calls into no-ops.
 */
#include <zqf/math/linear/ZqPlatformNumerics.h>

#include <cblas.h>

#include <mutex>

// Created on first use, so it can be locked even while other source files initialize their
// globals.
std::mutex& PlatformNumericsMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

// The stride counts elements, not bytes. With count = 6, elements 4 and 5 both join s0; count = 0
// stores 0.
template <typename T>
void SumStrided(const T* source, long stride, T* result, unsigned long count) {
  // Four partial sums keep the additions independent of each other.
  T s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  unsigned long i = 0;
  if (stride == 1) {
    for (; i + 4 <= count; i += 4) {
      s0 += source[i];
      s1 += source[i + 1];
      s2 += source[i + 2];
      s3 += source[i + 3];
    }
    for (; i < count; ++i) {
      s0 += source[i];
    }
  } else {
    const T* p = source;
    for (; i + 4 <= count; i += 4) {
      s0 += p[0];
      s1 += p[stride];
      s2 += p[2 * stride];
      s3 += p[3 * stride];
      p += 4 * stride;
    }
    for (; i < count; ++i, p += stride) {
      s0 += *p;
    }
  }
  *result = (s0 + s1) + (s2 + s3);
}

// The library configures the BLAS as it is loaded, before any caller can reach it.
const struct LoadTimeConfiguration {
  LoadTimeConfiguration() { ConfigurePlatformNumerics(); }
} gLoadTimeConfiguration;

}  // namespace

void ConfigurePlatformNumerics() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

int GetPlatformNumericsThreadCount() { return openblas_get_num_threads(); }

void StridedSum(const float* source, long stride, float* result, unsigned long count) {
  SumStrided(source, stride, result, count);
}

void StridedSum(const double* source, long stride, double* result, unsigned long count) {
  SumStrided(source, stride, result, count);
}
