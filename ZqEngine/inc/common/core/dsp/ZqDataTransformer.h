#pragma once

#include <cstdint>

// Conversions of sample buffers between the layouts of the signal path.
class ZqDataTransformer {
 public:
  // From interleaved 16-bit samples (sample n of channel c at source[n * channels + c]) to one
  // float row per channel: destination[c * rowStride + n * paddingFactor] = source sample *
  // scale, followed by paddingFactor - 1 zeros. The caller sizes both buffers (the destination
  // holds channels * rowStride floats, rowStride >= samplesPerChannel * paddingFactor) and
  // passes paddingFactor >= 1. With parallel set, two halves of the samples run as tasks on
  // the processing pool (work name "DT Transpose") while the calling thread converts the rest;
  // the call returns when all are done, with the same result.
  static void CopyAndConvertIntSamplesTransposed(float* destination, int64_t rowStride, const int16_t* source,
                                                 float scale, uint64_t samplesPerChannel, uint64_t channels,
                                                 int64_t paddingFactor, bool parallel);
};
