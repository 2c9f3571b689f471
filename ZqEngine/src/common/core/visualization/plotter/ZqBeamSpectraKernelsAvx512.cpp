// The AVX-512 beam spectra: a group's sixteen points, the sums of up to twelve blocks held in
// registers while every microphone is added, with the portable kernel's multiplications and
// additions in its order (no fused multiply-add). Everything below the target pragma may use
// AVX-512F.
#include "ZqBeamSpectraKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx2")
#endif

namespace ZqBeamSpectra {

namespace {

// 32 registers: the sums of twelve blocks, the two steering vectors and two broadcasts.
constexpr size_t kMostBlocksPerPass = 12;

template <size_t Blocks>
inline void Pass(const Product& p, const float* steering, size_t first, size_t v0, __m512& power) {
  __m512 re[Blocks], im[Blocks];
  for (size_t v = 0; v < Blocks; ++v) {
    re[v] = _mm512_setzero_ps();
    im[v] = _mm512_setzero_ps();
  }
  const float* xr = p.blockReal + v0;
  const float* xi = p.blockImaginary + v0;
  for (size_t m = 0; m < p.microphones; ++m) {
    const __m512 gr = _mm512_loadu_ps(steering + m * 2 * kGroupPoints);
    const __m512 gi = _mm512_loadu_ps(steering + m * 2 * kGroupPoints + kGroupPoints);
    for (size_t v = 0; v < Blocks; ++v) {
      const __m512 c = _mm512_set1_ps(xr[m * p.blocks + v]);
      const __m512 d = _mm512_set1_ps(xi[m * p.blocks + v]);
      re[v] = _mm512_add_ps(re[v], _mm512_add_ps(_mm512_mul_ps(gr, c), _mm512_mul_ps(gi, d)));
      im[v] = _mm512_add_ps(im[v], _mm512_sub_ps(_mm512_mul_ps(gr, d), _mm512_mul_ps(gi, c)));
    }
  }
  for (size_t v = 0; v < Blocks; ++v) {
    _mm512_storeu_ps(p.spectraReal + (v0 + v) * p.stride + first, re[v]);
    _mm512_storeu_ps(p.spectraImaginary + (v0 + v) * p.stride + first, im[v]);
    power = _mm512_add_ps(power, _mm512_add_ps(_mm512_mul_ps(re[v], re[v]), _mm512_mul_ps(im[v], im[v])));
  }
}

using PassFunction = void (*)(const Product&, const float*, size_t, size_t, __m512&);
constexpr PassFunction kPasses[kMostBlocksPerPass + 1] = {nullptr,   &Pass<1>,  &Pass<2>, &Pass<3>, &Pass<4>,
                                                          &Pass<5>,  &Pass<6>,  &Pass<7>, &Pass<8>, &Pass<9>,
                                                          &Pass<10>, &Pass<11>, &Pass<12>};

}  // namespace

void ProductAvx512(const Product& p, size_t firstGroup, size_t lastGroup) {
  // The blocks in passes of nearly equal size.
  const size_t passes = (p.blocks + kMostBlocksPerPass - 1) / kMostBlocksPerPass;
  const __m512 factor = _mm512_set1_ps(p.factor);
  for (size_t group = firstGroup; group < lastGroup; ++group) {
    const float* steering = p.steering + group * p.microphones * 2 * kGroupPoints;
    const size_t first = group * kGroupPoints;
    __m512 power = _mm512_setzero_ps();
    size_t v0 = 0;
    for (size_t pass = 0; pass < passes; ++pass) {
      const size_t count = (p.blocks - v0) / (passes - pass);
      kPasses[count](p, steering, first, v0, power);
      v0 += count;
    }
    power = _mm512_mul_ps(factor, power);
    if (first + kGroupPoints <= p.points) {
      _mm512_storeu_ps(p.power + first, power);
    } else if (first < p.points) {
      const __mmask16 valid = static_cast<__mmask16>((1u << (p.points - first)) - 1u);
      _mm512_mask_storeu_ps(p.power + first, valid, power);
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
