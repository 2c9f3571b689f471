// The AVX2 beam spectra: eight points' sums of up to six blocks held in registers while every
// microphone is added, with the portable kernel's multiplications and additions in its order
// (no fused multiply-add). Everything below the target pragma may use AVX2.
#include "ZqBeamSpectraKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace ZqBeamSpectra {

namespace {

// Sixteen registers: the sums of six blocks, the two steering vectors and two broadcasts.
constexpr size_t kMostBlocksPerPass = 6;

// Blocks v0 .. v0 + Blocks - 1 of the eight points from first on, whose steering entries start
// at steering; their powers are added to power.
template <size_t Blocks>
inline void Pass(const Product& p, const float* steering, size_t first, size_t v0, __m256& power) {
  __m256 re[Blocks], im[Blocks];
  for (size_t v = 0; v < Blocks; ++v) {
    re[v] = _mm256_setzero_ps();
    im[v] = _mm256_setzero_ps();
  }
  const float* xr = p.blockReal + v0;
  const float* xi = p.blockImaginary + v0;
  for (size_t m = 0; m < p.microphones; ++m) {
    const __m256 gr = _mm256_loadu_ps(steering + m * 2 * kGroupPoints);
    const __m256 gi = _mm256_loadu_ps(steering + m * 2 * kGroupPoints + kGroupPoints);
    for (size_t v = 0; v < Blocks; ++v) {
      const __m256 c = _mm256_broadcast_ss(xr + m * p.blocks + v);
      const __m256 d = _mm256_broadcast_ss(xi + m * p.blocks + v);
      re[v] = _mm256_add_ps(re[v], _mm256_add_ps(_mm256_mul_ps(gr, c), _mm256_mul_ps(gi, d)));
      im[v] = _mm256_add_ps(im[v], _mm256_sub_ps(_mm256_mul_ps(gr, d), _mm256_mul_ps(gi, c)));
    }
  }
  for (size_t v = 0; v < Blocks; ++v) {
    _mm256_storeu_ps(p.spectraReal + (v0 + v) * p.stride + first, re[v]);
    _mm256_storeu_ps(p.spectraImaginary + (v0 + v) * p.stride + first, im[v]);
    power = _mm256_add_ps(power, _mm256_add_ps(_mm256_mul_ps(re[v], re[v]), _mm256_mul_ps(im[v], im[v])));
  }
}

using PassFunction = void (*)(const Product&, const float*, size_t, size_t, __m256&);
constexpr PassFunction kPasses[kMostBlocksPerPass + 1] = {nullptr,  &Pass<1>, &Pass<2>, &Pass<3>,
                                                          &Pass<4>, &Pass<5>, &Pass<6>};

}  // namespace

void ProductAvx2(const Product& p, size_t firstGroup, size_t lastGroup) {
  // The blocks in passes of nearly equal size.
  const size_t passes = (p.blocks + kMostBlocksPerPass - 1) / kMostBlocksPerPass;
  const __m256 factor = _mm256_set1_ps(p.factor);
  for (size_t group = firstGroup; group < lastGroup; ++group) {
    for (size_t half = 0; half < kGroupPoints; half += 8) {
      const float* steering = p.steering + group * p.microphones * 2 * kGroupPoints + half;
      const size_t first = group * kGroupPoints + half;
      __m256 power = _mm256_setzero_ps();
      size_t v0 = 0;
      for (size_t pass = 0; pass < passes; ++pass) {
        const size_t count = (p.blocks - v0) / (passes - pass);
        kPasses[count](p, steering, first, v0, power);
        v0 += count;
      }
      power = _mm256_mul_ps(factor, power);
      if (first + 8 <= p.points) {
        _mm256_storeu_ps(p.power + first, power);
      } else if (first < p.points) {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, power);
        for (size_t i = 0; first + i < p.points; ++i) {
          p.power[first + i] = lanes[i];
        }
      }
    }
  }
}

}  // namespace ZqBeamSpectra

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
