// Our encoded blocks, behind a stream marker and a STREAMINFO block, checked by the flac and
// ffmpeg command-line tools.
#include <core/stream/flac/ZqFlacAudioArrayEncoder.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include "FlacStreamHeader.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace zq_flac_tools_test {

using flactest::StreamHeader;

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
  // The spread of 3000 keeps most values well inside 16 bits. The clamp below covers the rare
  // outlier, since casting a double outside the int16_t range is undefined.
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
    // An empty result is not a failure here: the loop goes on and the input stays in pcm. Close
    // must then return the last bytes, and they have to be appended after all the others or the
    // decoded length falls short.
    if (auto encoded = encoder.EncodeBlock(ZqTimestamp(block), input)) {
      frames.append(static_cast<const char*>(encoded->bytes->Data()), encoded->bytes->Size());
    }
  }
  auto last = encoder.Close();
  ASSERT_TRUE(last.has_value());
  frames.append(static_cast<const char*>(last->bytes->Data()), last->bytes->Size());

  ZqTestTempFolder folder;
  const auto path = folder / "array.flac";
  // Two bytes per sample, so pcm.size() / 2 counts the 16-bit values of all 64 channels together,
  // not the samples of one channel.
  ZqTestTempFolder::WriteFile(path, StreamHeader(encoder.GetBlockSize(), 48000, pcm.size() / 2) + frames);

  const auto test = zqtest::Run("flac -t -s " + zqtest::Quoted(path.string()));
  EXPECT_EQ(test.exitCode, 0) << test.output;

  const auto decoded = zqtest::RunForOutput("ffmpeg -v error -i " + zqtest::Quoted(path.string()) + " -f s16le -");
  // The second ffmpeg run happens only when the check fails, because gtest evaluates the streamed
  // message only then.
  EXPECT_EQ(decoded.exitCode, 0)
      << zqtest::Run("ffmpeg -v error -i " + zqtest::Quoted(path.string()) + " -f null -").output;
  ASSERT_EQ(decoded.output.size(), pcm.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary strings.
  EXPECT_TRUE(decoded.output == pcm);
}

}  // namespace zq_flac_tools_test
