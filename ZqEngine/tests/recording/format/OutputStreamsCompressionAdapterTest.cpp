// The compression adapter in front of a writer: attributes held until the first block and
// rewritten for converted streams, the reorder window, FLAC array audio that decodes to the
// offered samples (also with the flac tool, from a 5.1 file), and the maps it refuses.
#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/OutputStreamsCompressionAdapter.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/stream/flac/ZqFlacAudioArrayDecoder.h>
#include <core/stream/flac/ZqFlacAudioArrayEncoder.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "RecordingFakeWriter.h"
#include "stream/flac/FlacStreamHeader.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace output_streams_compression_adapter_test {

namespace {

// Nanoseconds in a millisecond; timestamps are in nanoseconds while the cases and keys speak of
// milliseconds.
constexpr long long kMs = 1'000'000;
constexpr long long kBase = 1'700'000'000'000'000'000LL;

using Formats = OutputStreamsCompressionAdapter::FormatMap;

// Copies the bytes into a block of its own. The copy is skipped for empty input, where the
// vector's pointer may be null and must not reach memcpy.
std::shared_ptr<const MultiplexedStreamBlock> Block(StreamIdentifier stream, long long t, std::vector<uint8_t> bytes) {
  auto data = ZqHeapDataBlock::Create(bytes.size());
  if (!bytes.empty()) std::memcpy(data->Data(), bytes.data(), bytes.size());
  auto block = std::make_shared<MultiplexedStreamBlock>();
  block->blockIdentifier = BlockIdentifier{stream, ZqTimestamp(t)};
  block->data = data;
  return block;
}

// Writes an identifier as group:stream@milliseconds after kBase, so stream {0, 1} at kBase + 100 *
// kMs reads "0:1@100". The division drops any part of a millisecond, so only times on whole
// milliseconds can be told apart exactly.
std::string Key(const std::shared_ptr<const MultiplexedStreamBlock>& block) {
  return std::to_string(block->blockIdentifier.streamIdentifier.groupIndex) + ":" +
         std::to_string(block->blockIdentifier.streamIdentifier.streamIndex) + "@" +
         std::to_string((block->blockIdentifier.sampleTimestamp.GetNanoSeconds() - kBase) / kMs);
}

std::vector<std::string> Keys(const RecordingFakeWriter& writer) {
  std::vector<std::string> keys;
  for (const auto& block : writer.Blocks()) keys.push_back(Key(block));
  return keys;
}

// One group of two streams: video (1) and position (0), neither converted by the maps below.
void DescribeTwoStreams(MultiplexedOutputStreams& writer) {
  // The counts come before the attributes they make room for; the adapter throws out_of_range for
  // a stream that was not declared.
  writer.SetStreamGroupCount(1);
  writer.SetSourceAttributes(ZqKeyValueList{{"Name", "source"}});
  writer.SetStreamCount(0, 2);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Group", "g"}});
  writer.SetStreamAttributes({0, 0}, ZqKeyValueList{{"Type", "GeoPosition"}, {"GeoPositionFormat", "GNSS_1_0"}});
  writer.SetStreamAttributes({0, 1}, ZqKeyValueList{{"Type", "VideoStream"}, {"VideoFormat", "MotionJpeg"}});
}

TEST(OutputStreamsCompressionAdapterTest, HoldsTheAttributesUntilTheFirstBlockAndPassesUnconvertedStreamsAsTheyAre) {
  // Three ways to leave the video alone: a map for a stream type that is not present, an unknown
  // target, and a target that the motion JPEG stream already meets.
  const Formats maps[] = {{{"ArrayAudio", BlockSourceFormat::ArrayAudio::FLAC}},
                          {{"VideoStream", BlockSourceFormat::Unknown}},
                          {{"VideoStream", BlockSourceFormat::Video::JPEG}}};
  for (const Formats& formats : maps) {
    SCOPED_TRACE(formats.begin()->first + " " + formats.begin()->second.Text());
    auto fake = std::make_shared<RecordingFakeWriter>();
    OutputStreamsCompressionAdapter adapter(fake, formats);
    DescribeTwoStreams(adapter);
    // The counts go through at once, while the source, group and stream attributes wait, because a
    // conversion may still have to rewrite them.
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"GroupCount 1", "StreamCount 0 2"}));
    const std::vector<uint8_t> frame = {1, 2, 3, 4, 5};
    // The first block releases the held attributes in the fixed order source, groups, streams, but
    // stays in the reorder window itself.
    adapter.AppendBlock(Block({0, 1}, kBase, frame));
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"GroupCount 1", "StreamCount 0 2", "Source", "Group 0",
                                                       "Stream 0 0", "Stream 0 1"}));
    EXPECT_EQ(fake->sourceAttributes, (ZqKeyValueList{{"Name", "source"}}));
    const std::pair<uint64_t, uint64_t> video{0, 1};
    EXPECT_EQ(fake->streamAttributes[video], (ZqKeyValueList{{"Type", "VideoStream"}, {"VideoFormat", "MotionJpeg"}}));
    // Still in the window: nothing written, nothing counted.
    EXPECT_TRUE(fake->Blocks().empty());
    EXPECT_EQ(adapter.BytesWritten(), 0);
    // Close must empty the window before it closes the writer behind it, or the last blocks of a
    // recording would be lost; hence the check that "Close" is the last call.
    adapter.Close();
    ASSERT_EQ(fake->Blocks().size(), 1u);
    EXPECT_EQ(fake->Blocks()[0]->data->Size(), frame.size());
    EXPECT_EQ(std::memcmp(fake->Blocks()[0]->data->Data(), frame.data(), frame.size()), 0);
    EXPECT_EQ(fake->Calls().back(), "Close");
  }
}

TEST(OutputStreamsCompressionAdapterTest, WritesBlocksInTimestampOrderWithinItsWindow) {
  struct Case {
    const char* name;
    std::vector<std::pair<StreamIdentifier, long long>> offered;  // stream, milliseconds
    std::vector<std::string> writtenBeforeClose;
    std::vector<std::string> writtenAfterClose;
  };
  // A block leaves the window once it is more than 250 ms older than the newest one. In the first
  // case the block at 400 releases all before 150, that is 0, 100 and 100, while 200 stays until
  // Close. In the last case 300 releases 0 and 600 releases 300; the block at 10 is then 590 ms
  // behind and goes out at once, after 300, so order holds only within the window.
  const std::vector<Case> cases = {
      {"two streams 100 ms apart, out of order",
       {{{0, 1}, 100}, {{0, 0}, 0}, {{0, 1}, 200}, {{0, 0}, 100}, {{0, 0}, 400}},
       {"0:0@0", "0:0@100", "0:1@100"},
       {"0:0@0", "0:0@100", "0:1@100", "0:1@200", "0:0@400"}},
      {"equal times by stream", {{{0, 1}, 0}, {{0, 0}, 0}}, {}, {"0:0@0", "0:1@0"}},
      {"exactly 250 ms stays", {{{0, 0}, 0}, {{0, 0}, 250}}, {}, {"0:0@0", "0:0@250"}},
      {"a block far behind the window is written at once",
       {{{0, 0}, 0}, {{0, 0}, 300}, {{0, 0}, 600}, {{0, 1}, 10}},
       {"0:0@0", "0:0@300", "0:1@10"},
       {"0:0@0", "0:0@300", "0:1@10", "0:0@600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<RecordingFakeWriter>();
    OutputStreamsCompressionAdapter adapter(fake, {{"ArrayAudio", BlockSourceFormat::ArrayAudio::FLAC}});
    DescribeTwoStreams(adapter);
    // One byte is enough as content, since only the identifiers are compared.
    for (const auto& [stream, ms] : c.offered) adapter.AppendBlock(Block(stream, kBase + ms * kMs, {1}));
    // Must be read before Close, which writes out whatever is still waiting.
    EXPECT_EQ(Keys(*fake), c.writtenBeforeClose);
    adapter.Close();
    EXPECT_EQ(Keys(*fake), c.writtenAfterClose);
  }
}

// The window holds one block per stream and timestamp, so a second one with the same identifier
// takes the place of the first while that is still waiting. The sizes 1 and 2 tell which of them
// survived.
TEST(OutputStreamsCompressionAdapterTest, ABlockOfTheSameIdentifierReplacesTheBufferedOne) {
  auto fake = std::make_shared<RecordingFakeWriter>();
  OutputStreamsCompressionAdapter adapter(fake, {{"ArrayAudio", BlockSourceFormat::ArrayAudio::FLAC}});
  DescribeTwoStreams(adapter);
  adapter.AppendBlock(Block({0, 0}, kBase, {1}));
  adapter.AppendBlock(Block({0, 0}, kBase, {2, 2}));
  adapter.Close();
  ASSERT_EQ(fake->Blocks().size(), 1u);
  EXPECT_EQ(fake->Blocks()[0]->data->Size(), 2u);
}

TEST(OutputStreamsCompressionAdapterTest, RefusesAMapWhoseTargetCannotEncodeItsStreamTypeBeforeAnythingIsPassedOn) {
  struct Case {
    std::string type;
    BlockSourceFormat::FormatType target;
  };
  // Each pair crosses the kinds: array audio to a video format, or video to an audio format.
  const Case cases[] = {{"ArrayAudio", BlockSourceFormat::Video::JPEG},
                        {"ArrayAudio", BlockSourceFormat::Video::H264},
                        {"VideoStream", BlockSourceFormat::ArrayAudio::PcmSignedInt16},
                        {"VideoStream", BlockSourceFormat::ArrayAudio::FLAC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " to " + c.target.Text());
    auto fake = std::make_shared<RecordingFakeWriter>();
    // The constructor itself must throw, so that no adapter with an unusable map ever exists; the
    // static check below is called separately to compare its text.
    const auto kind = ZqErrorKindOf([&] { OutputStreamsCompressionAdapter adapter(fake, {{c.type, c.target}}); });
    EXPECT_EQ(kind, ZqErrorKind::InvalidInput);
    EXPECT_EQ(ZqErrorText([&] {
                OutputStreamsCompressionAdapter::CheckFormatMap({{c.type, c.target}});
              }),
              "OutputStreamsCompressionAdapter: the target format \"" + c.target.Text() +
                  "\" cannot encode streams of type \"" + c.type + "\"");
    // The fake writer existed before the refusal, so an empty call list shows that the map is
    // checked before anything is forwarded.
    EXPECT_TRUE(fake->Calls().empty());
  }
  // Through the writer factory nothing is made on disk either.
  ZqTestTempFolder folder;
  // The factory has to check the map before it opens the file, or a refused recording would leave
  // an empty file behind.
  const std::string path = (folder / "refused.vel").string();
  EXPECT_THROW(ZqlFileUtils::GetCorrectOutputStreamForVersion(path, FileVersion::Storage_Version_5_1,
                                                              {{"ArrayAudio", BlockSourceFormat::Video::JPEG}}),
               ZqException);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OutputStreamsCompressionAdapterTest, NamesBothFormatsOfAPairWithoutCodec) {
  // ZqThrownText puts the exception type in front of the message, so this fixes the type as well
  // as the text. The source format comes second in the call and is also named second in the
  // message.
  EXPECT_EQ(ZqThrownText([] {
              OutputStreamsCompressionAdapter::GetEncoderByStreamFormat(BlockSourceFormat::Video::H264,
                                                                        BlockSourceFormat::ArrayAudio::PcmSignedInt16);
            }),
            "runtime_error: static std::shared_ptr<ZqBlockStreamEncoder> "
            "OutputStreamsCompressionAdapter::GetEncoderByStreamFormat(const BlockSourceFormat::FormatType &, const "
            "BlockSourceFormat::FormatType &) no codec for target format: \"VideoH264\" and source format: "
            "\"ArrayAudioPcmSignedInt16\"");
}

TEST(OutputStreamsCompressionAdapterTest, AFailedSetUpIsTriedAgainWithTheNextBlock) {
  auto fake = std::make_shared<RecordingFakeWriter>();
  // Encoders are chosen when the first block arrives, not when the attributes are set, so the
  // missing format shows up only in AppendBlock.
  OutputStreamsCompressionAdapter adapter(fake, {{"VideoStream", BlockSourceFormat::Video::H264}});
  adapter.SetStreamGroupCount(1);
  adapter.SetStreamCount(0, 1);
  // Without "VideoFormat" the source format is unknown.
  adapter.SetStreamAttributes({0, 0}, ZqKeyValueList{{"Type", "VideoStream"}});
  const std::string refused = ZqThrownText([&] { adapter.AppendBlock(Block({0, 0}, kBase, {1})); });
  EXPECT_NE(refused.find("Failed to identify format from stream atributes."), std::string::npos) << refused;
  // The same text again shows that the failure did not mark the set-up as done; otherwise the
  // second block would slip through without an encoder.
  EXPECT_EQ(ZqThrownText([&] { adapter.AppendBlock(Block({0, 0}, kBase, {1})); }), refused);
  // Each attempt starts from the beginning and passes the source attributes on again before it
  // reaches the stream that fails, so two attempts give two "Source" calls. The writer behind the
  // adapter must therefore accept repeated attributes.
  size_t sources = 0;
  for (const std::string& call : fake->Calls()) sources += call == "Source";
  EXPECT_EQ(sources, 2u);
  // Group 0 has one stream and there is one group, so {0, 1} is past the streams and {1, 0} past
  // the groups. Searching backwards from position 0 tests whether the text starts with the type
  // name.
  EXPECT_EQ(ZqThrownText([&] { adapter.SetStreamAttributes({0, 1}, {}); }).rfind("out_of_range: ", 0), 0u);
  EXPECT_EQ(ZqThrownText([&] { adapter.SetStreamAttributes({1, 0}, {}); }).rfind("out_of_range: ", 0), 0u);
}

// A smooth picture that moves with the shift.
std::shared_ptr<const ZqDataBlock> JpegFrame(int width, int height, int shift) {
  // Three bytes per pixel and rows without padding, so a row takes width * 3 bytes.
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = image->Data() + y * image->rowStride + x * 3;
      // 128 plus or minus 90 stays between 38 and 218, so the cast to a byte cannot overflow.
      pixel[0] = static_cast<uint8_t>(128 + 90 * std::sin((x + shift) / 11.0));
      pixel[1] = static_cast<uint8_t>(128 + 90 * std::cos((y - shift) / 9.0));
      // The remainder keeps larger pictures within a byte. At 64 by 48 with shifts up to 11 the
      // sum reaches at most 63 + 47 + 11 = 121, so the ramp has no jump there.
      pixel[2] = static_cast<uint8_t>((x + y + shift) % 256);
    }
  }
  return JpegCodec::EncodeRawToJpeg(image, 0.95f);
}

TEST(OutputStreamsCompressionAdapterTest, ReencodesJpegVideoAsH264ThatFfmpegDecodes) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  constexpr int kFrames = 12;
  auto fake = std::make_shared<RecordingFakeWriter>();
  OutputStreamsCompressionAdapter adapter(fake, {{"VideoStream", BlockSourceFormat::Video::H264}});
  DescribeTwoStreams(adapter);
  for (int i = 0; i < kFrames; ++i) {
    const auto jpeg = JpegFrame(kWidth, kHeight, i);
    const auto* bytes = static_cast<const uint8_t*>(jpeg->Data());
    // The frames are 200 ms apart, so some leave the window while later ones are still being
    // appended and the rest leave at Close.
    adapter.AppendBlock(Block({0, 1}, kBase + i * 200 * kMs, std::vector<uint8_t>(bytes, bytes + jpeg->Size())));
  }
  adapter.Close();
  const std::pair<uint64_t, uint64_t> video{0, 1};
  // Only the format entry is rewritten to match the new content; the type stays, and readers can
  // still find the video stream by it.
  EXPECT_EQ(fake->streamAttributes[video], (ZqKeyValueList{{"Type", "VideoStream"}, {"VideoFormat", "H264"}}));
  const auto blocks = fake->Blocks();
  // One block out for each frame in: the encoder may neither drop frames nor keep any back after
  // Close.
  ASSERT_EQ(blocks.size(), static_cast<size_t>(kFrames));
  // The blocks are joined without a container, so ffmpeg can read the result only if they form a
  // continuous raw H.264 stream in this order.
  std::string stream;
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(Key(blocks[i]), "0:1@" + std::to_string(i * 200)) << i;
    stream += std::string(static_cast<const char*>(blocks[i]->data->Data()), blocks[i]->data->Size());
  }
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "video.h264", stream);
  const auto decoded =
      zqtest::RunForOutput("ffmpeg -v error -f h264 -i " + zqtest::Quoted((folder / "video.h264").string()) +
                           " -f rawvideo -pix_fmt yuv420p -");
  EXPECT_EQ(decoded.exitCode, 0);
  // In yuv420p a pixel takes one and a half bytes, so 12 frames of 64 by 48 give 55296 bytes. Only
  // the amount is checked, because both encodings lose detail and the pixels cannot match exactly.
  EXPECT_EQ(decoded.output.size(), static_cast<size_t>(kFrames * kWidth * kHeight * 3 / 2));
}

// The demo array at 44.1 kHz, described as a recording describes it.
class OutputStreamsCompressionAdapterFlacTest : public ::testing::Test {
 protected:
  // The array resources are written before the configuration is created. The assertion ends the
  // test here if there is none, since PcmBlocks and the decoder use the pointer without a check.
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    mConfiguration = ArrayConfiguration::Create(GroupAttributes());
    ASSERT_TRUE(mConfiguration);
  }

  // Shared by SetUp and Describe, so that the configuration given to the decoder comes from the
  // same attributes that the adapter sees.
  static ZqKeyValueList GroupAttributes() {
    return ZqKeyValueList{{"ArraySampleRate", 44100.0},
                          {"ArraySerial", "flac-test"},
                          {"ArrayFirmwareVersion", "1.2.0"},
                          {"ArrayType", "VRC-Spiral64"}};
  }

  void Describe(MultiplexedOutputStreams& writer) const {
    writer.SetStreamGroupCount(1);
    writer.SetSourceAttributes(ZqKeyValueList{{"Name", "flac"}});
    writer.SetStreamCount(0, 1);
    writer.SetGroupAttributes(0, GroupAttributes());
    writer.SetStreamAttributes({0, 0},
                               ZqKeyValueList{{"Type", "ArrayAudio"}, {"ArrayAudioFormat", "Int16Interleaved"}});
  }

  // Noisy blocks of the array's size, one per block period.
  std::vector<std::shared_ptr<const MultiplexedStreamBlock>> PcmBlocks(int count) const {
    // The fixed seed makes each call start the same noise again, so a failure can be repeated.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 2000.0);
    // Samples of all channels together; each takes two bytes, hence the doubled buffer below.
    const size_t samples = static_cast<size_t>(mConfiguration->GetNumberOfChannels()) *
                           static_cast<size_t>(mConfiguration->GetSamplesPerChannel());
    // The length of one block in whole nanoseconds, with the fraction cut off: 441 samples per
    // channel would give 10,000,000. Multiplying it by the block index keeps the timestamps rising
    // evenly.
    const long long periodNs = static_cast<long long>(mConfiguration->GetSamplesPerChannel() * 1e9 / 44100.0);
    std::vector<std::shared_ptr<const MultiplexedStreamBlock>> blocks;
    for (int b = 0; b < count; ++b) {
      std::vector<uint8_t> bytes(samples * 2);
      auto* values = reinterpret_cast<int16_t*>(bytes.data());
      // The noise has no upper bound, and converting a double outside the 16-bit range would be
      // undefined, so each value is clamped first.
      for (size_t i = 0; i < samples; ++i)
        values[i] = static_cast<int16_t>(std::clamp(noise(random), -32768.0, 32767.0));
      blocks.push_back(Block({0, 0}, kBase + b * periodNs, std::move(bytes)));
    }
    return blocks;
  }

  // Built together with the fixture and so in place before SetUp writes the resources; as the
  // earlier member it is also destroyed after the configuration.
  ZqScopedXdgFolders mFolders;
  std::shared_ptr<ArrayConfiguration> mConfiguration;
};

// Takes the size from the block, so zero bytes in samples or frames do not cut the content short.
std::string Bytes(const ZqDataBlock& block) {
  return std::string(static_cast<const char*>(block.Data()), block.Size());
}

TEST_F(OutputStreamsCompressionAdapterFlacTest, CompressesArrayAudioToFlacThatDecodesToTheOfferedSamples) {
  auto fake = std::make_shared<RecordingFakeWriter>();
  OutputStreamsCompressionAdapter adapter(fake, {{"ArrayAudio", BlockSourceFormat::ArrayAudio::FLAC}});
  Describe(adapter);
  const auto blocks = PcmBlocks(40);
  for (const auto& block : blocks) adapter.AppendBlock(block);
  adapter.Close();
  const std::pair<uint64_t, uint64_t> audio{0, 0};
  // The described format must change along with the content, or a reader would take FLAC data for
  // plain samples.
  EXPECT_EQ(fake->streamAttributes[audio],
            (ZqKeyValueList{{"Type", "ArrayAudio"}, {"ArrayAudioFormat", "Compressed"}}));
  const auto written = fake->Blocks();
  ASSERT_EQ(written.size(), blocks.size());
  ZqFlacAudioArrayDecoder decoder;
  // The decoder gets its configuration and its output handler before the first block, because the
  // results come back only through the handler.
  decoder.Initialize(mConfiguration);
  std::vector<std::pair<ZqTimestamp, std::string>> decoded;
  decoder.SetOutputHandler([&decoded](const ZqTimestamp& t, std::shared_ptr<const ZqDataBlock> pcm) {
    decoded.emplace_back(t, Bytes(*pcm));
  });
  size_t compressed = 0;
  for (size_t i = 0; i < written.size(); ++i) {
    // Compressing may change only the content: stream and timestamp must come through exactly, in
    // the order offered.
    EXPECT_EQ(written[i]->blockIdentifier, blocks[i]->blockIdentifier) << i;
    compressed += written[i]->data->Size();
    decoder.DecodeBlock(written[i]->blockIdentifier.sampleTimestamp, written[i]->data);
  }
  // Ends the test on a different count, since the loop below indexes both lists together.
  ASSERT_EQ(decoded.size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(decoded[i].first, blocks[i]->blockIdentifier.sampleTimestamp) << i;
    // FLAC is lossless, so the bytes must be identical. Comparing inside EXPECT_TRUE keeps large
    // binary strings out of the failure message.
    EXPECT_TRUE(decoded[i].second == Bytes(*blocks[i]->data)) << i;
  }
  // Even this noise must shrink: with a deviation of 2000 a sample carries roughly 13 bits of
  // information out of the 16 stored.
  EXPECT_LT(compressed, blocks.size() * blocks[0]->data->Size());
}

TEST_F(OutputStreamsCompressionAdapterFlacTest, FlacBlocksReadBackFromA51FileDecodeWithTheFlacTool) {
  ZQ_REQUIRE_TOOL("flac");
  ZqTestTempFolder folder;
  const std::string path = (folder / "flac.vel").string();
  const auto writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(
      path, FileVersion::Storage_Version_5_1, {{"ArrayAudio", BlockSourceFormat::ArrayAudio::FLAC}});
  // Shows that the factory put the adapter in front of the 5.1 writer; without it the rest would
  // only test plain samples.
  ASSERT_TRUE(std::dynamic_pointer_cast<OutputStreamsCompressionAdapter>(writer));
  // Passed through the adapter to the file writer before any block is written; the hash chain is
  // validated after reading back.
  writer->SetHashingScheme(HashingScheme::Sha256);
  Describe(*writer);
  const auto blocks = PcmBlocks(60);
  std::string pcm;
  for (const auto& block : blocks) {
    writer->AppendBlock(block);
    // Collects the offered samples in order as the reference for the output of the flac tool.
    pcm += Bytes(*block->data);
  }
  writer->Close();

  StreamsStorageReader_5_1 reader;
  reader.Open(path);
  EXPECT_EQ(reader.GetStreamAttributes({0, 0}).Get("ArrayAudioFormat").GetString(), "Compressed");
  std::string frames;
  size_t count = 0;
  // The reader reports the end by throwing, so this exception is the normal way out; other
  // exceptions fail the test.
  while (true) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = reader.ReadNextBlock();
    } catch (const ZqEndOfStreamException&) {
      break;
    }
    EXPECT_EQ(block->blockIdentifier, blocks[count]->blockIdentifier) << count;
    frames += Bytes(*block->data);
    ++count;
  }
  // The loop compares only the blocks it gets, so this catches a file that ends too early.
  EXPECT_EQ(count, blocks.size());
  EXPECT_TRUE(reader.ValidateHashChain());

  const auto flacPath = folder / "array.flac";
  const auto rawPath = folder / "array.raw";
  // The stored blocks hold bare FLAC frames, so a stream header is put in front to make a file the
  // tool accepts. It needs the encoder's block size, the rate and the sample count; pcm.size() / 2
  // counts the 16-bit samples of all channels together, not per channel.
  ZqTestTempFolder::WriteFile(
      flacPath, flactest::StreamHeader(ZqFlacAudioArrayEncoder::GetEncoderBlockSizeForArray(mConfiguration), 44100,
                                       pcm.size() / 2) +
                    frames);
  // The options ask for headerless signed little-endian samples, the layout of the offered blocks,
  // so the two can be compared byte by byte.
  const auto decoded = zqtest::Run("flac -s -f -d --force-raw-format --endian=little --sign=signed -o " +
                                   zqtest::Quoted(rawPath.string()) + " " + zqtest::Quoted(flacPath.string()));
  ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
  const std::string raw = ZqTestTempFolder::ReadFile(rawPath);
  // Compared first, so that missing or surplus samples show up as two numbers and not just as
  // unequal content.
  ASSERT_EQ(raw.size(), pcm.size());
  EXPECT_TRUE(raw == pcm);
}

}  // namespace

}  // namespace output_streams_compression_adapter_test
