// The AVX2 row conversion: the portable kernel's arithmetic in 16-bit lanes. The coefficients
// above one are split (1.402 = 1 + 0.402, 1.772 = 2 - 0.228, -0.71414 = -1 + 0.28586) so that
// each product fits a 16-bit multiply; (a * b + 32768) >> 16 is the high half of the product
// plus the top bit of its low half. Everything below the target pragma may use AVX2.
#include "YuvToRgbRows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace yuv_to_rgb {

namespace {

// (a * factor + 32768) >> 16 in each 16-bit lane.
__m256i ProductRounded(__m256i a, __m256i factor) {
  return _mm256_add_epi16(_mm256_mulhi_epi16(a, factor), _mm256_srli_epi16(_mm256_mullo_epi16(a, factor), 15));
}

// The shuffles that take plane p (0 red, 1 green, 2 blue) of 16 pixels into the bytes 16 * c to
// 16 * c + 15 of their 48 interleaved bytes, in both halves: kInterleaving[c][p].
struct Interleavings {
  alignas(32) int8_t bytes[3][3][32];
};

constexpr Interleavings MakeInterleavings() {
  Interleavings made{};
  for (int chunk = 0; chunk < 3; ++chunk) {
    for (int plane = 0; plane < 3; ++plane) {
      for (int at = 0; at < 32; ++at) {
        const int index = 16 * chunk + at % 16;
        made.bytes[chunk][plane][at] = index % 3 == plane ? static_cast<int8_t>(index / 3) : static_cast<int8_t>(-128);
      }
    }
  }
  return made;
}

constexpr Interleavings kInterleaving = MakeInterleavings();

__m256i Interleaving(int chunk, int plane) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(kInterleaving.bytes[chunk][plane]));
}

// The factors and shuffles of the blocks.
struct Constants {
  Constants()
      : zero(_mm256_setzero_si256()),
        center(_mm256_set1_epi16(128)),
        redFactor(_mm256_set1_epi16(26345)),
        blueFactor(_mm256_set1_epi16(-14942)),
        greenFactors(_mm256_set1_epi32(static_cast<int>((18734u << 16) | static_cast<uint16_t>(-22554)))),
        half(_mm256_set1_epi32(32768)) {
    for (int chunk = 0; chunk < 3; ++chunk) {
      for (int plane = 0; plane < 3; ++plane) shuffles[chunk][plane] = Interleaving(chunk, plane);
    }
  }
  __m256i zero;
  __m256i center;
  __m256i redFactor;   // 0.402
  __m256i blueFactor;  // -0.228
  // -0.34414 for the blue difference (low halves), 0.28586 for the red one (high halves).
  __m256i greenFactors;
  __m256i half;
  __m256i shuffles[3][3];
};

// The 32 pixels of one row from `luma` to `out` with the chroma terms of their 16 pairs of
// columns.
inline void Pixels(const uint8_t* lumaBytes, uint8_t* out, __m256i red, __m256i green, __m256i blue,
                   const Constants& k) {
  // Each chroma term for its two pixels: the low unpacking holds pixels 0-7 | 16-23, the high
  // one 8-15 | 24-31, as the luma's.
  const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lumaBytes));
  const __m256i lumaLow = _mm256_unpacklo_epi8(luma, k.zero);
  const __m256i lumaHigh = _mm256_unpackhi_epi8(luma, k.zero);
  // Pixels 0-15 | 16-31 of each plane.
  const __m256i planes[3] = {_mm256_packus_epi16(_mm256_add_epi16(lumaLow, _mm256_unpacklo_epi16(red, red)),
                                                 _mm256_add_epi16(lumaHigh, _mm256_unpackhi_epi16(red, red))),
                             _mm256_packus_epi16(_mm256_add_epi16(lumaLow, _mm256_unpacklo_epi16(green, green)),
                                                 _mm256_add_epi16(lumaHigh, _mm256_unpackhi_epi16(green, green))),
                             _mm256_packus_epi16(_mm256_add_epi16(lumaLow, _mm256_unpacklo_epi16(blue, blue)),
                                                 _mm256_add_epi16(lumaHigh, _mm256_unpackhi_epi16(blue, blue)))};
  __m256i chunks[3];
  for (int chunk = 0; chunk < 3; ++chunk) {
    chunks[chunk] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(planes[0], k.shuffles[chunk][0]),
                                                    _mm256_shuffle_epi8(planes[1], k.shuffles[chunk][1])),
                                    _mm256_shuffle_epi8(planes[2], k.shuffles[chunk][2]));
  }
  // The low halves hold the 48 bytes of pixels 0-15, the high ones those of 16-31.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(chunks[0], chunks[1], 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(chunks[2], chunks[0], 0x30));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(chunks[1], chunks[2], 0x31));
}

// The 32 pixels of the row (or both rows) from `column` (even).
inline void Block(const Row& row, int column, const Constants& k) {
  // Chroma of pixels 0-15 in the low half, 16-31 in the high one: [c0..c7 | c8..c15].
  const __m256i cb = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.cb + column / 2))), k.center);
  const __m256i cr = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.cr + column / 2))), k.center);
  const __m256i red = _mm256_add_epi16(cr, ProductRounded(cr, k.redFactor));
  const __m256i blue = _mm256_add_epi16(_mm256_add_epi16(cb, cb), ProductRounded(cb, k.blueFactor));
  const __m256i greenLow =
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(cb, cr), k.greenFactors), k.half), 16);
  const __m256i greenHigh =
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(cb, cr), k.greenFactors), k.half), 16);
  const __m256i green = _mm256_sub_epi16(_mm256_packs_epi32(greenLow, greenHigh), cr);
  Pixels(row.y + column, row.out + 3 * column, red, green, blue, k);
  if (row.y2 != nullptr) Pixels(row.y2 + column, row.out2 + 3 * column, red, green, blue, k);
}

}  // namespace

void RowAvx2(const Row& row) {
  const Constants constants;
  int column = 0;
  for (; column + 32 <= row.width; column += 32) Block(row, column, constants);
  // Of a row of more than 33 pixels, the last ones but at most one are those of a block that ends
  // there (from an even column, where a chroma sample begins); it writes the pixels it shares
  // with the block before it again, with the same bytes.
  if (column < row.width && row.width >= 34) {
    const int last = (row.width - 32) & ~1;
    Block(row, last, constants);
    column = last + 32;
  }
  if (column < row.width) {
    RowPortable(Row{row.y + column, row.cb + column / 2, row.cr + column / 2, row.width - column, row.out + 3 * column,
                    row.y2 != nullptr ? row.y2 + column : nullptr,
                    row.out2 != nullptr ? row.out2 + 3 * column : nullptr});
  }
}

}  // namespace yuv_to_rgb

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
