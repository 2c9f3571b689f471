#pragma once

#include <cstddef>
#include <cstdint>

// Planar 8-bit red, green and blue to RGB565 pixels, high byte first: `count` pixels into
// 2 x `count` bytes. Every kernel gives the same bytes. No checks, no allocation; `out` must not
// overlap the planes.
namespace rgb565 {

using Kernel = void (*)(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t count);

void ConvertPortable(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t count);
// 32 pixels at a time with AVX2, the rest as the portable kernel. Only where the processor has
// AVX2.
void ConvertAvx2(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t count);
// 64 pixels at a time with AVX-512 BW, the rest as the portable kernel. Only where the processor
// has AVX-512 F and BW.
void ConvertAvx512(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t count);
// The fastest kernel of the running processor (asked on every call, so that a test's override of
// the processor features reaches it).
Kernel SelectKernel();

}  // namespace rgb565
