/*
 * Converts 16-bit samples to scaled floats, either as one run with a chosen output stride or from
 * interleaved frames into one row per channel. In the transposed form each sample is followed by
 * factor - 1 zeros. The CopyAndConvert members choose the route: by target for a run, and by frame
 * count and factor for a transpose. Separate frame ranges write separate cells of every row, which
 * lets the parallel route work on them side by side without locks.
 */
#include <core/dsp/kernels/ZqInt16CopyKernels.h>

#include "ZqInt16CopyKernelsScalar.h"

#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>

namespace {

// Frames [first, last) in passes of 4 through the vector step (the factor must suit it), the
// frames past the last whole pass by the plain rule.
void TransposeInPassesOfFour(float* destination, int64_t rowStride, const int16_t* source, float scale, uint64_t first,
                             uint64_t last, uint64_t channels, int64_t factor) {
  // This is a number of frames, not of passes: for frames 0 to 10 it is 8, and frames 8 and 9 go
  // to the plain call at the end.
  const uint64_t passes = (last - first) / 4 * 4;
#if defined(__ARM_NEON)
  for (uint64_t frame = first; frame < first + passes; frame += 4) {
    ZqInt16CopyKernels::CopyIntSamplesNEON_Transposed(destination + static_cast<int64_t>(frame) * factor, rowStride,
                                                      source + frame * channels, scale, 4, channels, factor);
  }
#else
  // The same floats as one vector member call per 4 frames, in tiles of 32 channels (one cache
  // line of each source frame) so that the rows being written stay few at a time.
  const uint64_t grouped = channels / 8 * 8;
  // Both pointers are moved to the first frame because the vector step counts its frames from 0.
  float* cells = destination + static_cast<int64_t>(first) * factor;
  const int16_t* frames = source + first * channels;
  // With 44 channels, grouped is 40: the tiles are 0 to 32 and 32 to 40, and the plain call after
  // the loop takes the last 4.
  for (uint64_t tile = 0; tile < grouped; tile += 32) {
    ZqInt16Copy::VectorTransposeGroups(cells, rowStride, frames, scale, passes, channels, tile,
                                       std::min<uint64_t>(tile + 32, grouped), factor);
  }
  // The frame stride stays at the full channel count although only the leftover channels are
  // converted; the default stride would step by too few samples.
  ZqInt16Copy::Transpose(cells + static_cast<int64_t>(grouped) * rowStride, rowStride, frames + grouped, scale, 0,
                         passes, channels - grouped, factor, channels);
#endif
  ZqInt16Copy::Transpose(destination, rowStride, source, scale, first + passes, last, channels, factor);
}

void TransposeFrames(float* destination, int64_t rowStride, const int16_t* source, float scale, uint64_t first,
                     uint64_t last, uint64_t channels, int64_t factor) {
  // The difference is unsigned, so last must not be below first. An empty range takes the plain
  // branch, which then writes nothing.
  if (last - first >= 4 && ZqInt16Copy::VectorFactor(factor)) {
    TransposeInPassesOfFour(destination, rowStride, source, scale, first, last, channels, factor);
  } else {
    ZqInt16Copy::Transpose(destination, rowStride, source, scale, first, last, channels, factor);
  }
}

}  // namespace

void ZqInt16CopyKernels::CopyIntSamples(float* destination, int64_t stride, const int16_t* source, float scale,
                                        uint64_t count) {
  if (scale == 1.0f) {
    for (uint64_t k = 0; k < count; ++k) {
      destination[static_cast<int64_t>(k) * stride] = static_cast<float>(source[k]);
    }
    return;
  }
  for (uint64_t k = 0; k < count; ++k) {
    destination[static_cast<int64_t>(k) * stride] = static_cast<float>(source[k]) * scale;
  }
}

// Gives the same values as CopyIntSamples; only the grouping of the loop differs.
void ZqInt16CopyKernels::CopyIntSamplesUnrolled(float* destination, int64_t stride, const int16_t* source, float scale,
                                                uint64_t count) {
  const bool scaled = scale != 1.0f;
  auto one = [&](uint64_t k) {
    const float value = static_cast<float>(source[k]);
    destination[static_cast<int64_t>(k) * stride] = scaled ? value * scale : value;
  };
  uint64_t k = 0;
  for (; k + 16 <= count; k += 16) {
    one(k), one(k + 1), one(k + 2), one(k + 3), one(k + 4), one(k + 5), one(k + 6), one(k + 7);
    one(k + 8), one(k + 9), one(k + 10), one(k + 11), one(k + 12), one(k + 13), one(k + 14), one(k + 15);
  }
  // The rest of 0 to 15: single samples down to a multiple of 4, then groups of 4.
  for (; (count - k) % 4 != 0; ++k) {
    one(k);
  }
  // For a count of 23, samples 16 to 18 were taken singly and this loop takes 19 to 22. The
  // remainder is a multiple of 4 here, so no group runs past the end.
  for (; k < count; k += 4) {
    one(k), one(k + 1), one(k + 2), one(k + 3);
  }
}

// The stride rule depends on the target: the SSE member throws for a stride other than 1, while
// the NEON member falls back to the plain loop.
void ZqInt16CopyKernels::CopyAndConvertIntSamples(float* destination, int64_t stride, const int16_t* source,
                                                  float scale, uint64_t count) {
#if defined(__ARM_NEON)
  CopyIntSamplesNEON(destination, stride, source, scale, count);
#else
  CopyIntSamplesSSE(destination, stride, source, scale, count);
#endif
}

void ZqInt16CopyKernels::CopyIntSamplesTransposed(float* destination, int64_t rowStride, const int16_t* source,
                                                  float scale, uint64_t count, uint64_t channels,
                                                  int64_t zeroPadFactor) {
  ZqInt16Copy::Transpose(destination, rowStride, source, scale, 0, count, channels, zeroPadFactor);
}

void ZqInt16CopyKernels::CopyAndConvertIntSamplesTransposed(float* destination, int64_t rowStride,
                                                            const int16_t* source, float scale, uint64_t count,
                                                            uint64_t channels, int64_t zeroPadFactor, bool parallel) {
  if (!parallel) {
    TransposeFrames(destination, rowStride, source, scale, 0, count, channels, zeroPadFactor);
    return;
  }
  // Halves are rounded down to a multiple of 4 so that the queued ranges hold only whole passes. A
  // count of 23 gives 8: frames 0 to 8 and 8 to 16 are queued, and 16 to 23 remain. Below 8 frames
  // half is 0 and both queued ranges are empty.
  const uint64_t half = (count / 2) & ~uint64_t{3};
  WorkBlockGroup group(ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing));
  for (uint64_t first : {uint64_t{0}, half}) {
    group.QueueFunction(
        [=] { TransposeFrames(destination, rowStride, source, scale, first, first + half, channels, zeroPadFactor); });
  }
  // The remainder is at most 7 frames and goes by the plain rule, so it works for any factor.
  group.CommitAndWait(
      [=] { ZqInt16Copy::Transpose(destination, rowStride, source, scale, 2 * half, count, channels, zeroPadFactor); },
      "DT Transpose");
}
