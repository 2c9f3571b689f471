/*
 * Compares the transposing int16 to float conversion with a plain cell by cell model, over several
 * lengths, factors 1 to 9, and serial and parallel runs. The source is interleaved by channel, the
 * destination has one row per channel, and each sample is followed by factor - 1 zeros. Both
 * buffers start at -7, so a cell written out of place shows as a difference.
 */
#include <core/dsp/ZqDataTransformer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The plain definition, cell by cell.
std::vector<float> Reference(const std::vector<int16_t>& source, float scale, uint64_t samples, uint64_t channels,
                             int64_t factor, int64_t rowStride) {
  std::vector<float> expected(channels * uint64_t(rowStride), -7.0f);
  for (uint64_t c = 0; c < channels; ++c) {
    for (uint64_t n = 0; n < samples; ++n) {
      expected[c * uint64_t(rowStride) + n * uint64_t(factor)] = float(source[n * channels + c]) * scale;
      for (int64_t pad = 1; pad < factor; ++pad) {
        expected[c * uint64_t(rowStride) + n * uint64_t(factor) + uint64_t(pad)] = 0.0f;
      }
    }
  }
  return expected;
}

TEST(ZqDataTransformerTest, TransposesAndStuffsZerosForEveryFactorSeriallyAndInParallel) {
  const uint64_t channels = 3;
  for (uint64_t samples : {0u, 1u, 5u, 37u, 1000u}) {
    std::vector<int16_t> source(samples * channels);
    for (size_t i = 0; i < source.size(); ++i) {
      // Starts at -32768 and wraps within the int16 range, so both signs occur.
      source[i] = int16_t(int(i * 7919) % 65536 - 32768);
    }
    for (int64_t factor = 1; factor <= 9; ++factor) {
      for (bool parallel : {false, true}) {
        // A row stride beyond what the samples need leaves the tail cells alone.
        const int64_t rowStride = int64_t(samples) * factor + 3;
        // For 5 samples and factor 3 a row has 18 cells: samples at 0, 3, 6, 9 and 12, zeros
        // between them up to 14, and -7 kept in 15 to 17.
        std::vector<float> destination(channels * uint64_t(rowStride), -7.0f);
        ZqDataTransformer::CopyAndConvertIntSamplesTransposed(destination.data(), rowStride, source.data(),
                                                              0.5f * float(factor), samples, channels, factor,
                                                              parallel);
        EXPECT_EQ(destination, Reference(source, 0.5f * float(factor), samples, channels, factor, rowStride))
            << "samples " << samples << " factor " << factor << " parallel " << parallel;
      }
    }
  }
}

}  // namespace
