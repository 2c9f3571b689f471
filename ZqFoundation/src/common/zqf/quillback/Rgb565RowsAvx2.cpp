// The AVX2 conversion: the high byte is red's top five bits and green's top three, the low byte
// green's next three and blue's top five. The byte shifts are 16-bit shifts with the bits that
// crossed from the neighbouring byte masked off. Everything below the target pragma may use AVX2.
#include "Rgb565Rows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace rgb565 {

void ConvertAvx2(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t count) {
  const __m256i redBits = _mm256_set1_epi8(static_cast<char>(0xF8));
  const __m256i greenHigh = _mm256_set1_epi8(0x07);
  const __m256i greenLow = _mm256_set1_epi8(static_cast<char>(0xE0));
  const __m256i blueBits = _mm256_set1_epi8(0x1F);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(red + i));
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(green + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blue + i));
    const __m256i high =
        _mm256_or_si256(_mm256_and_si256(r, redBits), _mm256_and_si256(_mm256_srli_epi16(g, 5), greenHigh));
    const __m256i low = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(g, 3), greenLow),
                                        _mm256_and_si256(_mm256_srli_epi16(b, 3), blueBits));
    // The unpacks interleave within each 128-bit half: pixels 0-7 and 16-23, then 8-15 and 24-31.
    const __m256i first = _mm256_unpacklo_epi8(high, low);
    const __m256i second = _mm256_unpackhi_epi8(high, low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 32), _mm256_permute2x128_si256(first, second, 0x31));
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
