#include "Rgb565Rows.h"

#include <zqf/numeric/ZqCpuFeatures.h>

namespace rgb565 {

void ConvertPortable(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t r = red[i];
    const uint8_t g = green[i];
    const uint8_t b = blue[i];
    out[2 * i] = static_cast<uint8_t>((r & 0xF8) | (g >> 5));
    out[2 * i + 1] = static_cast<uint8_t>(((g & 0x1C) << 3) | (b >> 3));
  }
}

Kernel SelectKernel() {
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures cpu = GetCpuFeatures();
  if (cpu.avx512f && cpu.avx512bw) return &ConvertAvx512;
  if (cpu.avx2) return &ConvertAvx2;
#endif
  return &ConvertPortable;
}

#if !(defined(__x86_64__) || defined(__i386__))
void ConvertAvx2(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t count) {
  ConvertPortable(red, green, blue, out, count);
}
void ConvertAvx512(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t count) {
  ConvertPortable(red, green, blue, out, count);
}
#endif

}  // namespace rgb565
