// The 128-bit members. SSE2 is part of every x86-64 processor, so the intrinsics below need no
// target pragma and no run-time check; on other targets these members keep their argument
// checks and convert by the plain rule.
#include <core/dsp/kernels/ZqInt16CopyKernels.h>

#include "ZqInt16CopyKernelsScalar.h"

#include <zqf/debug/ZqThreadSanitizer.h>

#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)

// Lanes 0-3 and 4-7 of eight 16-bit samples as floats times scale. Unpacking a lane with itself
// and shifting right arithmetically by 16 sign-extends it.
ZQ_NO_THREAD_SANITIZE inline void ConvertEight(const int16_t* source, __m128 scale, __m128& low, __m128& high) {
  const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
  low = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(samples, samples), 16)), scale);
  high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(samples, samples), 16)), scale);
}

// The 4 samples of one channel into its row, each followed by factor - 1 zeros.
ZQ_NO_THREAD_SANITIZE inline void StoreRow(float* row, __m128 samples, int64_t factor) {
  const __m128 zero = _mm_setzero_ps();
  switch (factor) {
    case 1:
      _mm_storeu_ps(row, samples);
      return;
    case 2:
      _mm_storeu_ps(row, _mm_unpacklo_ps(samples, zero));
      _mm_storeu_ps(row + 4, _mm_unpackhi_ps(samples, zero));
      return;
    default: {  // 4 or 8: one vector (sample, 0, 0, 0) per sample, then 4 more zeros for 8
      const __m128 lanes[4] = {samples, _mm_shuffle_ps(samples, samples, 1), _mm_shuffle_ps(samples, samples, 2),
                               _mm_shuffle_ps(samples, samples, 3)};
      for (int k = 0; k < 4; ++k) {
        float* cell = row + k * factor;
        _mm_storeu_ps(cell, _mm_move_ss(zero, lanes[k]));
        if (factor == 8) {
          _mm_storeu_ps(cell + 4, zero);
        }
      }
      return;
    }
  }
}

#endif

}  // namespace

// Unchecked by the thread sanitizer, which would check every vector load and store on its own:
// the frames read are reported as one range (with the other channels between them, which the
// calls for the other tiles read), and each row written as one.
ZQ_NO_THREAD_SANITIZE void ZqInt16Copy::VectorTransposeGroups(float* destination, int64_t rowStride,
                                                              const int16_t* source, float scale, uint64_t frames,
                                                              uint64_t frameStride, uint64_t firstChannel,
                                                              uint64_t lastChannel, int64_t factor) {
#if defined(__SSE2__)
  const uint64_t groupsEnd = firstChannel + (lastChannel - firstChannel) / 8 * 8;
  const uint64_t passes = frames / 4 * 4;
  if (groupsEnd > firstChannel && passes > 0) {
    ZqThreadSanitizer::Read(source + firstChannel,
                            ((passes - 1) * frameStride + groupsEnd - firstChannel) * sizeof(int16_t));
    for (uint64_t channel = firstChannel; channel < groupsEnd; ++channel) {
      ZqThreadSanitizer::Write(destination + static_cast<int64_t>(channel) * rowStride,
                               static_cast<size_t>(static_cast<int64_t>(passes) * factor) * sizeof(float));
    }
  }
  const __m128 scaleVector = _mm_set1_ps(scale);
  for (uint64_t channel = firstChannel; channel + 8 <= lastChannel; channel += 8) {
    for (uint64_t first = 0; first + 4 <= frames; first += 4) {
      __m128 low[4];
      __m128 high[4];
      for (uint64_t frame = 0; frame < 4; ++frame) {
        ConvertEight(source + (first + frame) * frameStride + channel, scaleVector, low[frame], high[frame]);
      }
      // Frames by channels to channels by frames: afterwards low[i] holds the 4 frames of
      // channel + i, high[i] those of channel + 4 + i.
      _MM_TRANSPOSE4_PS(low[0], low[1], low[2], low[3]);
      _MM_TRANSPOSE4_PS(high[0], high[1], high[2], high[3]);
      float* cells = destination + static_cast<int64_t>(first) * factor;
      for (int64_t i = 0; i < 4; ++i) {
        StoreRow(cells + (static_cast<int64_t>(channel) + i) * rowStride, low[i], factor);
        StoreRow(cells + (static_cast<int64_t>(channel) + 4 + i) * rowStride, high[i], factor);
      }
    }
  }
#else
  const uint64_t grouped = firstChannel + (lastChannel - firstChannel) / 8 * 8;
  Transpose(destination + static_cast<int64_t>(firstChannel) * rowStride, rowStride, source + firstChannel, scale, 0,
            frames / 4 * 4, grouped - firstChannel, factor, frameStride);
#endif
}

// Unchecked by the thread sanitizer but for the two ranges it reads and writes.
ZQ_NO_THREAD_SANITIZE void ZqInt16CopyKernels::CopyIntSamplesSSE(float* destination, int64_t stride,
                                                                 const int16_t* source, float scale, uint64_t count) {
  if (stride != 1) {
    throw std::runtime_error(
        "static void ZqDataTransformer::CopyIntSamplesSSE(float *, int64_t, const int16_t *, float, uint64_t)"
        " Need to have stride on 1 to work");
  }
  ZqThreadSanitizer::Read(source, count * sizeof(int16_t));
  ZqThreadSanitizer::Write(destination, count * sizeof(float));
  uint64_t k = 0;
#if defined(__SSE2__)
  const __m128 factor = _mm_set1_ps(scale);
  for (; k + 64 <= count; k += 64) {
    for (uint64_t part = 0; part < 64; part += 8) {
      __m128 low;
      __m128 high;
      ConvertEight(source + k + part, factor, low, high);
      _mm_storeu_ps(destination + k + part, low);
      _mm_storeu_ps(destination + k + part + 4, high);
    }
  }
#endif
  CopyIntSamples(destination + k, 1, source + k, scale, count - k);
}

void ZqInt16CopyKernels::CopyIntSamplesSSE_Transposed(float* destination, int64_t rowStride, const int16_t* source,
                                                      float scale, uint64_t count, uint64_t channels,
                                                      int64_t zeroPadFactor) {
  if (count != 4) {
    throw std::runtime_error("Need 4 and 4 samples to do sse");
  }
  if (!ZqInt16Copy::VectorFactor(zeroPadFactor)) {
    throw std::runtime_error("Need 1, 2, 4 or 8 in zeropadfactor, other values are not supported");
  }
  const uint64_t grouped = channels / 8 * 8;
  ZqInt16Copy::VectorTransposeGroups(destination, rowStride, source, scale, 4, channels, 0, grouped, zeroPadFactor);
  uint64_t channel = grouped;
  // The channels after the last whole group of 8, one by one.
  for (; channel < channels; ++channel) {
    float* row = destination + static_cast<int64_t>(channel) * rowStride;
    for (uint64_t frame = 0; frame < 4; ++frame) {
      float* cell = row + static_cast<int64_t>(frame) * zeroPadFactor;
      cell[0] = static_cast<float>(source[frame * channels + channel]) * scale;
      for (int64_t pad = 1; pad < zeroPadFactor; ++pad) {
        cell[pad] = 0.0f;
      }
    }
  }
}
