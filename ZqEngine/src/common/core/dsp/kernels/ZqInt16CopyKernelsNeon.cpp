// The Arm vector members; on other targets they only fail.
#include <core/dsp/kernels/ZqInt16CopyKernels.h>

#include <stdexcept>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// Only a stride of 1 uses the vectors, since they store neighbouring floats.
void ZqInt16CopyKernels::CopyIntSamplesNEON(float* destination, int64_t stride, const int16_t* source, float scale,
                                            uint64_t count) {
#if defined(__ARM_NEON)
  uint64_t k = 0;
  if (stride == 1) {
    for (; k + 8 <= count; k += 8) {
      const int16x8_t samples = vld1q_s16(source + k);
      // The samples are widened to 32 bits with their sign before the conversion, so one load of 8
      // fills two float vectors.
      vst1q_f32(destination + k, vmulq_n_f32(vcvtq_f32_s32(vmovl_s16(vget_low_s16(samples))), scale));
      vst1q_f32(destination + k + 4, vmulq_n_f32(vcvtq_f32_s32(vmovl_s16(vget_high_s16(samples))), scale));
    }
  }
  // Finishes what the vectors left: for a count of 20 and a stride of 1, the last 4 samples. With
  // another stride k is still 0 and the whole run is converted here.
  CopyIntSamples(destination + static_cast<int64_t>(k) * stride, stride, source + k, scale, count - k);
#else
  (void)destination, (void)stride, (void)source, (void)scale, (void)count;
  throw std::runtime_error("Not compiled with NEON, but tried to use NEON function");
#endif
}

// Sample c of frame f lands at c x rowStride + f x zeroPadFactor: with a rowStride of 1000 and a
// factor of 4, channel 5 of frame 2 goes to cell 5008.
void ZqInt16CopyKernels::CopyIntSamplesNEON_Transposed(float* destination, int64_t rowStride, const int16_t* source,
                                                       float scale, uint64_t count, uint64_t channels,
                                                       int64_t zeroPadFactor) {
#if defined(__ARM_NEON)
  // Each frame's channels converted 4 at a time, then scattered to their rows.
  for (uint64_t frame = 0; frame < count; ++frame) {
    const int16_t* in = source + frame * channels;
    float* column = destination + static_cast<int64_t>(frame) * zeroPadFactor;
    uint64_t channel = 0;
    for (; channel + 4 <= channels; channel += 4) {
      // The vector passes through a small array because its four values belong to different rows,
      // rowStride floats apart.
      float values[4];
      vst1q_f32(values, vmulq_n_f32(vcvtq_f32_s32(vmovl_s16(vld1_s16(in + channel))), scale));
      for (uint64_t i = 0; i < 4; ++i) {
        column[static_cast<int64_t>(channel + i) * rowStride] = values[i];
      }
    }
    for (; channel < channels; ++channel) {
      column[static_cast<int64_t>(channel) * rowStride] = static_cast<float>(in[channel]) * scale;
    }
    for (uint64_t c = 0; c < channels; ++c) {
      // A factor of 1 leaves no gap, and the loop body never runs.
      for (int64_t pad = 1; pad < zeroPadFactor; ++pad) {
        column[static_cast<int64_t>(c) * rowStride + pad] = 0.0f;
      }
    }
  }
#else
  (void)destination, (void)rowStride, (void)source, (void)scale, (void)count, (void)channels, (void)zeroPadFactor;
  // TransposeInPassesOfFour calls this member only under the same NEON condition, so its other
  // branch does not reach this throw.
  throw std::runtime_error(
      "static void ZqDataTransformer::CopyIntSamplesNEON_Transposed(float *, int64_t, const int16_t *, float, "
      "uint64_t, uint64_t, int64_t): not supported for selected platform.");
#endif
}
