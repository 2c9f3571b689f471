// Our encoded blocks, behind a stream marker and a STREAMINFO block, checked by the flac and
// ffmpeg command-line tools.
#include <core/stream/flac/ZqFlacAudioArrayEncoder.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace {

void PutBits(std::string& out, uint64_t value, int bits, uint64_t& accumulator, int& pending) {
  accumulator = (accumulator << bits) | (value & ((bits == 64) ? ~0ULL : ((1ULL << bits) - 1)));
  pending += bits;
  while (pending >= 8) {
    out.push_back(static_cast<char>((accumulator >> (pending - 8)) & 0xFF));
    pending -= 8;
  }
}

// "fLaC" and a STREAMINFO block (the last metadata block) for a mono 16-bit stream; frame
// sizes and the MD5 signature are left unknown (0).
std::string StreamHeader(int blockSize, int sampleRateHz, uint64_t totalSamples) {
  std::string out = "fLaC";
  out += std::string("\x80\x00\x00\x22", 4);  // last block, STREAMINFO, 34 bytes
  uint64_t accumulator = 0;
  int pending = 0;
  PutBits(out, blockSize, 16, accumulator, pending);
  PutBits(out, blockSize, 16, accumulator, pending);
  PutBits(out, 0, 24, accumulator, pending);
  PutBits(out, 0, 24, accumulator, pending);
  PutBits(out, sampleRateHz, 20, accumulator, pending);
  PutBits(out, 0, 3, accumulator, pending);   // one channel
  PutBits(out, 15, 5, accumulator, pending);  // 16 bits
  PutBits(out, totalSamples, 36, accumulator, pending);
  out += std::string(16, '\0');
  return out;
}

}  // namespace

TEST(ZqFlacToolsTest, EncodedBlocksFormAStreamThatFlacAndFfmpegDecodeIdentically) {
  ZQ_REQUIRE_TOOL("flac");
  ZQ_REQUIRE_TOOL("ffmpeg");
  ZqArrayAudioLayout layout;
  layout.channels = 64;
  layout.samplesPerChannel = 2048;
  layout.sampleRateHz = 48000.0;
  ZqFlacAudioArrayEncoder encoder;
  ASSERT_TRUE(encoder.Initialize(layout));

  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 3000.0);
  std::string pcm;
  std::string frames;
  for (int block = 0; block < 4; ++block) {
    auto input = ZqHeapDataBlock::Create(static_cast<unsigned long>(layout.SamplesPerBlock()) * 2);
    auto* samples = static_cast<int16_t*>(input->Data());
    for (int i = 0; i < layout.SamplesPerBlock(); ++i) {
      samples[i] = static_cast<int16_t>(std::clamp(noise(random), -32768.0, 32767.0));
    }
    pcm.append(static_cast<const char*>(input->Data()), input->Size());
    if (auto encoded = encoder.EncodeBlock(ZqTimestamp(block), input)) {
      frames.append(static_cast<const char*>(encoded->bytes->Data()), encoded->bytes->Size());
    }
  }
  auto last = encoder.Close();
  ASSERT_TRUE(last.has_value());
  frames.append(static_cast<const char*>(last->bytes->Data()), last->bytes->Size());

  ZqTestTempFolder folder;
  const auto path = folder / "array.flac";
  ZqTestTempFolder::WriteFile(path, StreamHeader(encoder.GetBlockSize(), 48000, pcm.size() / 2) + frames);

  const auto test = zqtest::Run("flac -t -s " + zqtest::Quoted(path.string()));
  EXPECT_EQ(test.exitCode, 0) << test.output;

  const auto decoded = zqtest::RunForOutput("ffmpeg -v error -i " + zqtest::Quoted(path.string()) + " -f s16le -");
  EXPECT_EQ(decoded.exitCode, 0)
      << zqtest::Run("ffmpeg -v error -i " + zqtest::Quoted(path.string()) + " -f null -").output;
  ASSERT_EQ(decoded.output.size(), pcm.size());
  EXPECT_TRUE(decoded.output == pcm);
}
