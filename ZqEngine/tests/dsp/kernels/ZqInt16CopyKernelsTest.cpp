/*
 * Checks the kernels that turn int16 samples into scaled floats, either as a single stream or from
 * interleaved frames into one row per channel. The transposing kernels also spread the samples of
 * a row by a factor and fill the cells between them with zeros. Tables of named callables put the
 * variants through the same inputs, and results are compared exactly with a plain loop or with
 * numpy. Destinations start out filled with a marker value, so a write outside the expected cells
 * shows up as a difference.
 */
#include <core/dsp/kernels/ZqInt16CopyKernels.h>

#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr float kScale = 0.000030517578125f;  // 2^-15
// Lies outside the range of -1 to 1 that kScale can produce, so an untouched cell cannot be
// mistaken for a converted sample.
constexpr float kUntouched = -7.0f;

using SingleStream = std::function<void(float*, int64_t, const int16_t*, float, uint64_t)>;
using Transposing = std::function<void(float*, int64_t, const int16_t*, float, uint64_t, uint64_t, int64_t)>;

// The arguments of call are destination, destination stride, source, scale and sample count.
struct SingleStreamMember {
  const char* name;
  SingleStream call;
};

// The arguments of call are destination, row stride, source, scale, frame count, channel count and
// zero-stuffing factor. The row stride is counted in floats from the start of one channel to the
// start of the next.
struct TransposingMember {
  const char* name;
  Transposing call;
};

// The tests call this whole list with stride 1, because CopyIntSamplesSSE refuses other strides.
// The table is built on the first call and shared from then on.
const std::vector<SingleStreamMember>& SingleStreamMembers() {
  static const std::vector<SingleStreamMember> members = {
      {"CopyIntSamples", ZqInt16CopyKernels::CopyIntSamples},
      {"CopyIntSamplesUnrolled", ZqInt16CopyKernels::CopyIntSamplesUnrolled},
      {"CopyIntSamplesSSE", ZqInt16CopyKernels::CopyIntSamplesSSE},
      {"CopyAndConvertIntSamples", ZqInt16CopyKernels::CopyAndConvertIntSamples},
  };
  return members;
}

// The dispatcher appears twice, with its last flag off and on, and both must give the same cells.
// CopyIntSamplesSSE_Transposed is not listed because it takes just four frames and certain
// factors; the test that can use it adds it to its own copy.
const std::vector<TransposingMember>& TransposingMembers() {
  static const std::vector<TransposingMember> members = {
      {"CopyIntSamplesTransposed", ZqInt16CopyKernels::CopyIntSamplesTransposed},
      {"dispatcher",
       [](float* d, int64_t r, const int16_t* s, float k, uint64_t n, uint64_t c, int64_t f) {
         ZqInt16CopyKernels::CopyAndConvertIntSamplesTransposed(d, r, s, k, n, c, f, false);
       }},
      {"parallel dispatcher",
       [](float* d, int64_t r, const int16_t* s, float k, uint64_t n, uint64_t c, int64_t f) {
         ZqInt16CopyKernels::CopyAndConvertIntSamplesTransposed(d, r, s, k, n, c, f, true);
       }},
  };
  return members;
}

// Gives a repeatable spread over the whole int16 range: -32755 first, then -24836. The odd
// multiplier means that no value repeats within 65536 samples. The product has to fit an int,
// which holds up to about 271000 samples, far above the counts used here.
std::vector<int16_t> Samples(uint64_t count) {
  std::vector<int16_t> samples(count);
  for (uint64_t i = 0; i < count; ++i) {
    samples[i] = int16_t(int(i * 7919 + 13) % 65536 - 32768);
  }
  return samples;
}

// The plain definition, cell by cell; cells the conversion must not touch keep kUntouched.
std::vector<float> ReferenceTransposed(const std::vector<int16_t>& source, float scale, uint64_t count,
                                       uint64_t channels, int64_t factor, int64_t rowStride) {
  std::vector<float> expected(channels * uint64_t(rowStride), kUntouched);
  for (uint64_t c = 0; c < channels; ++c) {
    for (uint64_t s = 0; s < count; ++s) {
      // Frame s of channel c is source[s * channels + c] and lands at c * rowStride + s * factor.
      // With 3 frames, 2 channels, factor 2 and row stride 11, the last sample of channel 1 goes
      // from source[5] to cell 15, cell 16 is zeroed, and cells 17 to 21 keep the marker.
      float* cell = &expected[c * uint64_t(rowStride) + s * uint64_t(factor)];
      cell[0] = float(source[s * channels + c]) * scale;
      // The zeros follow each sample, the last one included, so a row has count * factor written
      // cells. With factor 1 the loop does not run.
      for (int64_t pad = 1; pad < factor; ++pad) {
        cell[pad] = 0.0f;
      }
    }
  }
  return expected;
}

TEST(ZqInt16CopyKernelsTest, MapsFullScaleToPlusMinusOne) {
  const std::vector<int16_t> source = {-32768, -1, 0, 1, 32767};
  // The scale is a power of two, so the products are exact: -32768 gives -1, while 32767 gives
  // 32767 / 32768 and stays just below 1.
  const std::vector<float> expected = {-1.0f, -3.0517578125e-05f, 0.0f, 3.0517578125e-05f, 0.999969482421875f};
  for (const SingleStreamMember& member : SingleStreamMembers()) {
    std::vector<float> destination(source.size(), kUntouched);
    member.call(destination.data(), 1, source.data(), kScale, source.size());
    EXPECT_EQ(destination, expected) << member.name;
  }
  for (const TransposingMember& member : TransposingMembers()) {
    // Five frames of one channel.
    std::vector<float> destination(source.size(), kUntouched);
    member.call(destination.data(), int64_t(source.size()), source.data(), kScale, source.size(), 1, 1);
    EXPECT_EQ(destination, expected) << member.name;
  }
}

TEST(ZqInt16CopyKernelsTest, SingleStreamMembersAgreeWithThePlainDefinition) {
  // The counts lie on and around multiples of 4, 16 and 64, where unrolled or vector loops hand
  // over to their remainder, and include an empty input.
  for (uint64_t count : {0u, 1u, 3u, 4u, 15u, 16u, 17u, 21u, 63u, 64u, 65u, 130u, 1000u}) {
    const std::vector<int16_t> source = Samples(count);
    // Each of these scales times an int16 is exact in float, so the members can be compared
    // without tolerance however they order their work.
    for (float scale : {1.0f, kScale, -0.75f}) {
      // The three extra cells reveal a vector store that runs past the end.
      std::vector<float> expected(count + 3, kUntouched);
      for (uint64_t k = 0; k < count; ++k) {
        expected[k] = float(source[k]) * scale;
      }
      for (const SingleStreamMember& member : SingleStreamMembers()) {
        std::vector<float> destination(count + 3, kUntouched);
        member.call(destination.data(), 1, source.data(), scale, count);
        EXPECT_EQ(destination, expected) << member.name << " count " << count << " scale " << scale;
      }
    }
  }
}

TEST(ZqInt16CopyKernelsTest, PlainSingleStreamMembersWriteAtTheirStride) {
  for (uint64_t count : {0u, 5u, 19u, 37u}) {
    const std::vector<int16_t> source = Samples(count);
    for (int64_t stride : {2, 3}) {
      // The cells between strided samples must keep the marker: these members skip them, unlike
      // the transposing ones, which write zeros. The extra cell gives count 0 something to check
      // as well.
      std::vector<float> expected(count * uint64_t(stride) + 1, kUntouched);
      for (uint64_t k = 0; k < count; ++k) {
        expected[k * uint64_t(stride)] = float(source[k]) * kScale;
      }
      for (const auto& [name, call] :
           {std::pair<const char*, SingleStream>{"plain", ZqInt16CopyKernels::CopyIntSamples},
            {"unrolled", ZqInt16CopyKernels::CopyIntSamplesUnrolled}}) {
        std::vector<float> destination(expected.size(), kUntouched);
        call(destination.data(), stride, source.data(), kScale, count);
        EXPECT_EQ(destination, expected) << name << " count " << count << " stride " << stride;
      }
    }
  }
}

TEST(ZqInt16CopyKernelsTest, TransposingMembersAgreeWithThePlainDefinition) {
  struct Case {
    uint64_t count;
    uint64_t channels;
    int64_t factor;
  };
  // The frame and channel counts cover whole blocks and leftovers in both directions. With no
  // frames the rows must stay untouched; with no channels there is no destination cell at all.
  const Case cases[] = {
      {0, 5, 2},   {1, 3, 1},   {3, 2, 2},    {4, 8, 1},     {4, 8, 2},     {4, 8, 4},  {4, 8, 8},
      {4, 1, 1},   {4, 7, 3},   {5, 16, 2},   {7, 9, 5},     {8, 24, 8},    {9, 11, 4}, {21, 17, 1},
      {21, 17, 3}, {64, 64, 2}, {257, 13, 8}, {1000, 19, 4}, {1023, 32, 1}, {16, 0, 2},
  };
  for (const Case& c : cases) {
    const std::vector<int16_t> source = Samples(c.count * c.channels);
    // A row stride beyond the written cells shows that nothing past count * factor is touched.
    const int64_t rowStride = int64_t(c.count) * c.factor + 5;
    const std::vector<float> expected = ReferenceTransposed(source, kScale, c.count, c.channels, c.factor, rowStride);
    // A fresh copy for each case, so the SSE member added below does not carry over to cases it
    // would refuse.
    std::vector<TransposingMember> members = TransposingMembers();
    if (c.count == 4 && (c.factor == 1 || c.factor == 2 || c.factor == 4 || c.factor == 8)) {
      members.push_back({"CopyIntSamplesSSE_Transposed", ZqInt16CopyKernels::CopyIntSamplesSSE_Transposed});
    }
    for (const TransposingMember& member : members) {
      std::vector<float> destination(expected.size(), kUntouched);
      member.call(destination.data(), rowStride, source.data(), kScale, c.count, c.channels, c.factor);
      EXPECT_EQ(destination, expected) << member.name << ": count " << c.count << " channels " << c.channels
                                       << " factor " << c.factor;
    }
  }
}

TEST(ZqInt16CopyKernelsTest, VectorMembersRefuseInputsTheyCannotConvert) {
  // The buffers are large enough for the shapes passed below: 8 rows at stride 40 need 320 floats,
  // and 5 frames of 8 channels need 40 samples.
  std::vector<float> destination(1024, kUntouched);
  const std::vector<int16_t> source = Samples(64);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string error;
  };
  // The messages are compared as whole strings, spacing and signature included. The signatures
  // name ZqDataTransformer although the calls go through ZqInt16CopyKernels, so the class name in
  // them is part of what is checked.
  const Case cases[] = {
    {"stride 2", [&] { ZqInt16CopyKernels::CopyIntSamplesSSE(destination.data(), 2, source.data(), kScale, 8); },
     "static void ZqDataTransformer::CopyIntSamplesSSE(float *, int64_t, const int16_t *, float, uint64_t)"
     " Need to have stride on 1 to work"},
    {"count 5",
     [&] { ZqInt16CopyKernels::CopyIntSamplesSSE_Transposed(destination.data(), 40, source.data(), kScale, 5, 8, 1); },
     "Need 4 and 4 samples to do sse"},
    {"count 5 and factor 3: the count is checked first",
     [&] { ZqInt16CopyKernels::CopyIntSamplesSSE_Transposed(destination.data(), 40, source.data(), kScale, 5, 8, 3); },
     "Need 4 and 4 samples to do sse"},
    {"factor 3",
     [&] { ZqInt16CopyKernels::CopyIntSamplesSSE_Transposed(destination.data(), 40, source.data(), kScale, 4, 8, 3); },
     "Need 1, 2, 4 or 8 in zeropadfactor, other values are not supported"},
#if !defined(__ARM_NEON)
    {"NEON single stream",
     [&] { ZqInt16CopyKernels::CopyIntSamplesNEON(destination.data(), 1, source.data(), kScale, 8); },
     "Not compiled with NEON, but tried to use NEON function"},
    {"NEON transposed",
     [&] { ZqInt16CopyKernels::CopyIntSamplesNEON_Transposed(destination.data(), 40, source.data(), kScale, 4, 8, 1); },
     "static void ZqDataTransformer::CopyIntSamplesNEON_Transposed(float *, int64_t, const int16_t *, float, "
     "uint64_t, uint64_t, int64_t): not supported for selected platform."},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>(c.call), c.error) << c.name;
  }
  // The cases share one destination, so a single check at the end shows that each refusal came
  // before the first write.
  EXPECT_EQ(destination, std::vector<float>(1024, kUntouched)) << "a refused call wrote";
}

// numpy converts the same interleaved frames: int16 to float32, times 2^-15 in float32,
// transposed to rows and zero-stuffed.
TEST(ZqInt16CopyKernelsTest, AgreesWithNumpy) {
  // The script reads the three sizes and then the samples, frame by frame. Assigning the
  // transposed array to every f-th column of a zeroed one does the zero stuffing, and nine digits
  // per value let the floats come back unchanged.
  const char* script =
      "import sys, numpy as np\n"
      "w = sys.stdin.read().split()\n"
      "n, c, f = int(w[0]), int(w[1]), int(w[2])\n"
      "x = np.array(w[3:], dtype=np.int16).reshape(n, c)\n"
      "y = np.zeros((c, n * f), dtype=np.float32)\n"
      "y[:, ::f] = (x.astype(np.float32) * np.float32(2.0 ** -15)).T\n"
      "print(' '.join('%.9g' % v for v in y.ravel()))\n";
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  // Holds the script file, so it has to outlive the runs in the loop.
  ZqTestTempFolder folder;
  const auto scriptPath = folder / "transpose.py";
  ZqTestTempFolder::WriteFile(scriptPath, script);
  for (int64_t factor : {1, 2, 3, 8}) {
    // 37 frames and 19 channels are multiples of neither 4 nor 8, so leftovers occur in both
    // directions.
    const uint64_t count = 37;
    const uint64_t channels = 19;
    std::vector<int16_t> source = Samples(count * channels);
    // Puts both ends of the int16 range into the first frame, in channels 0 and 1, whatever the
    // generator gives.
    source[0] = -32768;
    source[1] = 32767;
    std::ostringstream input;
    input << count << ' ' << channels << ' ' << factor;
    for (int16_t sample : source) {
      input << ' ' << sample;
    }
    const auto output = ZqRunReferenceTool("/usr/bin/python3 " + scriptPath.string(), input.str());
    ASSERT_TRUE(output.has_value()) << "numpy script failed";
    std::vector<float> expected;
    for (const std::string& word : ZqWords(*output)) {
      expected.push_back(std::stof(word));
    }
    // The rows are packed at count * factor without a gap, matching the flattened numpy array, so
    // no marker may be left in the result.
    std::vector<float> destination(channels * count * uint64_t(factor), kUntouched);
    ZqInt16CopyKernels::CopyAndConvertIntSamplesTransposed(destination.data(), int64_t(count) * factor, source.data(),
                                                           kScale, count, channels, factor, false);
    EXPECT_EQ(destination, expected) << "factor " << factor;
  }
}

}  // namespace
