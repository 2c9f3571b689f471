#pragma once

#include <cstdint>

// One row of YCbCr pixels (full range, JPEG's coefficients) to RGB, each pixel from its luma and
// the chroma sample of its pair of columns, with the arithmetic of libjpeg-turbo's merged
// upsampling (the conversion it makes of a frame's planes): every kernel gives the same bytes.
// No checks, no allocation.
namespace yuv_to_rgb {

struct Row {
  const uint8_t* y;   // `width` luma samples
  const uint8_t* cb;  // (width + 1) / 2 chroma samples of each kind, the first for y[0] and y[1]
  const uint8_t* cr;
  int width;
  uint8_t* out;  // 3 * width bytes
  // A second row of the same chroma (the row below of 4:2:0), or none.
  const uint8_t* y2 = nullptr;
  uint8_t* out2 = nullptr;
};

using RowKernel = void (*)(const Row& row);

void RowPortable(const Row& row);
// 32 pixels at a time with AVX2; the rest as the portable kernel. Only where the processor has
// AVX2.
void RowAvx2(const Row& row);
// The fastest kernel of the running processor.
RowKernel SelectRowKernel();

}  // namespace yuv_to_rgb
