/*
 * Converts rows of YCbCr to RGB in 16-bit fixed point and picks the kernel for the running
 * processor, falling back to the portable loop.
 */
#include "YuvToRgbRows.h"

#include <zqf/numeric/ZqCpuFeatures.h>

namespace yuv_to_rgb {

namespace {

uint8_t Clamp(int value) { return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value)); }

}  // namespace

void RowPortable(const Row& row) {
  // 1.402, 1.772, 0.34414 and 0.71414 in 16 fraction bits, rounded at the shift as libjpeg
  // rounds them (right shifts of negative values round down).
  for (int column = 0; column < row.width; ++column) {
    // Two columns share a chroma sample; with an odd width the last column has its own, so width 5
    // reads samples 0, 0, 1, 1, 2.
    const int cb = row.cb[column / 2] - 128;
    const int cr = row.cr[column / 2] - 128;
    // With cr = 127 this is 11701655 >> 16 = 178, so the sum with luma can pass 255 and needs
    // Clamp.
    const int red = (91881 * cr + 32768) >> 16;
    const int green = (-22554 * cb - 46802 * cr + 32768) >> 16;
    const int blue = (116130 * cb + 32768) >> 16;
    for (int second = 0; second < (row.y2 != nullptr ? 2 : 1); ++second) {
      const int luma = (second == 0 ? row.y : row.y2)[column];
      uint8_t* const out = (second == 0 ? row.out : row.out2) + 3 * column;
      out[0] = Clamp(luma + red);
      out[1] = Clamp(luma + green);
      out[2] = Clamp(luma + blue);
    }
  }
}

RowKernel SelectRowKernel() {
#if defined(__x86_64__) || defined(__i386__)
  if (GetCpuFeatures().avx2) {
    return &RowAvx2;
  }
#endif
  return &RowPortable;
}

#if !(defined(__x86_64__) || defined(__i386__))
// Defined here for other processors, where the AVX2 source compiles to nothing.
void RowAvx2(const Row& row) { RowPortable(row); }
#endif

}  // namespace yuv_to_rgb
