// The AVX-512 conversion: the arithmetic of the AVX2 kernel in 64-byte vectors, the high byte's
// two parts merged by one ternary logic operation. Everything below the target pragma may use
// AVX-512 F and BW.
#include "Rgb565Rows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif

namespace rgb565 {

void ConvertAvx512(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t count) {
  const __m512i redBits = _mm512_set1_epi8(static_cast<char>(0xF8));
  const __m512i greenHigh = _mm512_set1_epi8(0x07);
  const __m512i greenLow = _mm512_set1_epi8(static_cast<char>(0xE0));
  const __m512i blueBits = _mm512_set1_epi8(0x1F);
  // The unpacks interleave within each 128-bit quarter; these pick the quarters back in order.
  const __m512i firstHalf = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
  const __m512i secondHalf = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i r = _mm512_loadu_si512(red + i);
    const __m512i g = _mm512_loadu_si512(green + i);
    const __m512i b = _mm512_loadu_si512(blue + i);
    // (r & 0xF8) | green's top three bits: 0xEA is A & B | C.
    const __m512i high =
        _mm512_ternarylogic_epi32(r, redBits, _mm512_and_si512(_mm512_srli_epi16(g, 5), greenHigh), 0xEA);
    const __m512i low = _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(g, 3), greenLow),
                                        _mm512_and_si512(_mm512_srli_epi16(b, 3), blueBits));
    const __m512i first = _mm512_unpacklo_epi8(high, low);
    const __m512i second = _mm512_unpackhi_epi8(high, low);
    _mm512_storeu_si512(out + 2 * i, _mm512_permutex2var_epi64(first, firstHalf, second));
    _mm512_storeu_si512(out + 2 * i + 64, _mm512_permutex2var_epi64(first, secondHalf, second));
  }
  ConvertPortable(red + i, green + i, blue + i, out + 2 * i, count - i);
}

}  // namespace rgb565

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
