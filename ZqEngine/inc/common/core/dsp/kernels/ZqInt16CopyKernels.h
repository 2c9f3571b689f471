#pragma once

#include <cstdint>

// Conversions of signed 16-bit array samples into float buffers: the 16-bit value, sign
// extended, times scale (2^-15 maps full scale to -1 ... +1). ZqDataTransformer derives from this
// class, so every member is also reachable as ZqDataTransformer::<member>.
//
// Single-stream members write destination[k * stride] for k < count. Transposing members read
// count frames of channels interleaved samples (channel c of frame s at source[s * channels + c])
// and write one row per channel: destination[c * rowStride + s * factor] followed by factor - 1
// zeros, so exactly count * factor floats of each row are written, padding included, and
// nothing else. The caller sizes both buffers.
//
// Every member gives the floats of that plain definition; they differ only in speed and in the
// inputs they accept. They keep no state, allocate nothing (except the work items of the
// parallel split) and may run on any thread at once for disjoint destinations. Vector paths are
// chosen at build time: 128-bit SSE on x86, NEON on Arm.
class ZqInt16CopyKernels {
 public:
  // Plain loop, any stride and count; scale exactly 1 skips the multiplication.
  static void CopyIntSamples(float* destination, int64_t stride, const int16_t* source, float scale, uint64_t count);
  // The plain loop unrolled by 16, the rest by single samples, then by groups of 4.
  static void CopyIntSamplesUnrolled(float* destination, int64_t stride, const int16_t* source, float scale,
                                     uint64_t count);
  // 128-bit vectors, 64 samples per step, then the remainder. Throws std::runtime_error
  // "<signature> Need to have stride on 1 to work" for any stride but 1.
  static void CopyIntSamplesSSE(float* destination, int64_t stride, const int16_t* source, float scale, uint64_t count);
  // Arm vectors; on other targets throws std::runtime_error "Not compiled with NEON, but tried to
  // use NEON function".
  static void CopyIntSamplesNEON(float* destination, int64_t stride, const int16_t* source, float scale,
                                 uint64_t count);
  // The vector member of the build target, with its conditions and errors.
  static void CopyAndConvertIntSamples(float* destination, int64_t stride, const int16_t* source, float scale,
                                       uint64_t count);

  // Plain transposition, any count, channels and factor >= 1.
  static void CopyIntSamplesTransposed(float* destination, int64_t rowStride, const int16_t* source, float scale,
                                       uint64_t count, uint64_t channels, int64_t zeroPadFactor);
  // Exactly 4 frames, 8 channels per vector step and the rest one by one; the zero padding is
  // written by the same stores. Throws std::runtime_error "Need 4 and 4 samples to do sse" for any
  // other count, then "Need 1, 2, 4 or 8 in zeropadfactor, other values are not supported" for
  // any other factor.
  static void CopyIntSamplesSSE_Transposed(float* destination, int64_t rowStride, const int16_t* source, float scale,
                                           uint64_t count, uint64_t channels, int64_t zeroPadFactor);
  // Arm vectors; on other targets throws std::runtime_error "<signature>: not supported for
  // selected platform.".
  static void CopyIntSamplesNEON_Transposed(float* destination, int64_t rowStride, const int16_t* source, float scale,
                                            uint64_t count, uint64_t channels, int64_t zeroPadFactor);
  // Any count, channels and factor >= 1: runs of 4 frames through the vector member when the
  // factor is 1, 2, 4 or 8, the rest by the plain rule. With parallel set, frames [0, h) and
  // [h, 2h) (h = count / 2 rounded down to a multiple of 4) run as two work items of the group
  // "DT Transpose" on the processing pool while the caller converts frames [2h, count); returns
  // when all three are done.
  static void CopyAndConvertIntSamplesTransposed(float* destination, int64_t rowStride, const int16_t* source,
                                                 float scale, uint64_t count, uint64_t channels, int64_t zeroPadFactor,
                                                 bool parallel);
};
