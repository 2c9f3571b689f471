/*
 * Feeds encoded and plain blocks to the audio and video block decoders and compares what comes
 * out. Helpers build repeatable PCM and pictures, which are encoded with the project's own
 * encoders. Audio blocks stand alone: a failed one gives silence of the full size, a count and a
 * log line, while plain PCM as the first block turns the FLAC decoder into a passthrough. JPEG
 * blocks stand alone too, but H.264 blocks are registered in stream order before they are decoded,
 * and the event given with each decides whether earlier frames are kept.
 */
#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/FlacBlockDecoder.h>
#include <core/stream/block/H264BlockDecoder.h>
#include <core/stream/block/JpegVideoBlockDecoder.h>
#include <core/stream/block/PassthroughArrayAudioBlockDecoder.h>
#include <core/stream/flac/ZqFlacAudioArrayEncoder.h>

#include <zqf/codec/H264Encoder.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace block_decoder_test {

namespace {

// Log line of a failed FLAC block; tests count it to see that a failure writes one and that a
// block passed through does not.
constexpr const char* kFailedText = "FlacDecoder failed to produce output and we insert zero instead";

// samples counts per channel, and a sample has sampleSize bytes. The description is marked good
// here; a default ArrayDescription is refused as not loaded, which some tests use on purpose.
std::shared_ptr<ArrayConfiguration> Configuration(int channels, int samples, int sampleSize = 2) {
  ArrayDescription description;
  description.SetElementCount(channels);
  description.SetSampleSize(sampleSize);
  description.SetGood(true);
  return std::make_shared<ArrayConfiguration>(description, 48000.0, samples);
}

// The block must not be null. Its bytes are copied into the vector, which avoids reading them
// through a pointer of another type, and an odd last byte is left out.
std::vector<int16_t> Samples(const std::shared_ptr<const ZqDataBlock>& block) {
  std::vector<int16_t> samples(block->Size() / 2);
  std::memcpy(samples.data(), block->Data(), samples.size() * 2);
  return samples;
}

std::shared_ptr<const ZqDataBlock> BlockOf(const std::vector<int16_t>& samples) {
  return ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * 2);
}

// Blocks of a tone with noise on every channel, each channel a little different.
std::vector<std::vector<int16_t>> PcmBlocks(int channels, int samplesPerChannel, int count) {
  std::vector<std::vector<int16_t>> blocks;
  // A fixed seed makes every run produce the same blocks; the unsigned arithmetic wraps around by
  // definition.
  uint32_t state = 7;
  for (int b = 0; b < count; ++b) {
    std::vector<int16_t> block;
    for (int n = 0; n < samplesPerChannel; ++n) {
      // Samples are interleaved: all channels of one moment, then the next moment.
      for (int c = 0; c < channels; ++c) {
        state = state * 1103515245u + 12345u;
        const int period = b * samplesPerChannel + n;
        // The tone lies from -10000 to 9999 and the noise from 0 to 15, so the sum fits 16 bits.
        // At period 2, channel 0 gives 2 * 3 * 37 = 222, hence -9778 plus noise.
        block.push_back(static_cast<int16_t>((period * (c + 3) * 37) % 20000 - 10000 + static_cast<int>(state >> 28)));
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// The blocks encoded by our FLAC encoder, one encoded block per input block.
std::vector<std::shared_ptr<const ZqDataBlock>> FlacBlocks(std::shared_ptr<ArrayConfiguration> configuration,
                                                           const std::vector<std::vector<int16_t>>& blocks) {
  ZqFlacAudioArrayEncoder encoder;
  EXPECT_TRUE(encoder.Initialize(configuration));
  std::vector<std::shared_ptr<const ZqDataBlock>> encoded;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // A call may return nothing, and Close hands out what is left. The tests rely on the results
    // being in input order, so that encoded[i] belongs to blocks[i].
    if (auto block = encoder.EncodeBlock(ZqTimestamp(static_cast<long long>(i)), BlockOf(blocks[i]))) {
      encoded.push_back(block->bytes);
    }
  }
  if (auto last = encoder.Close()) {
    encoded.push_back(last->bytes);
  }
  EXPECT_EQ(encoded.size(), blocks.size());
  return encoded;
}

std::shared_ptr<const ZqDataBlock> Decode(ArrayAudioBlockDecoder& decoder, long long timestampNs,
                                          std::shared_ptr<const ZqDataBlock> block) {
  return decoder.DecodeToPcmSignedInt16(ZqTimestamp(timestampNs), std::move(block), StreamEvent{});
}

// Each colour is a ramp that wraps at 256: with shift 0, red is 252 at x = 63 and 0 again at x =
// 64. A larger shift moves the red and blue ramps to the left, so consecutive frames differ.
std::shared_ptr<const RawRgbImage> Picture(int width, int height, int shift) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = image->Data() + y * image->rowStride + x * 3;
      pixel[0] = static_cast<uint8_t>((x + shift) * 4);
      pixel[1] = static_cast<uint8_t>(y * 4);
      pixel[2] = static_cast<uint8_t>((x + y + shift) * 2);
    }
  }
  return image;
}

std::string BytesOf(const ZqDataBlock& block) {
  return std::string(static_cast<const char*>(block.Data()), block.Size());
}

}  // namespace

TEST(BlockDecoderFactoryTest, CreatesTheDecoderOfEachFormat) {
  const auto configuration = Configuration(4, 64);
  const auto flac =
      ArrayAudioBlockDecoder::CreateForFormat(BlockSourceFormat::FormatType("ArrayAudioFLAC"), configuration);
  EXPECT_NE(std::dynamic_pointer_cast<FlacBlockDecoder>(flac), nullptr);
  EXPECT_EQ(flac->GetFormatType().Text(), "ArrayAudioFLAC");
  // Plain PCM needs no configuration.
  const auto pcm =
      ArrayAudioBlockDecoder::CreateForFormat(BlockSourceFormat::FormatType("ArrayAudioPcmSignedInt16"), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<PassthroughArrayAudioBlockDecoder>(pcm), nullptr);
  EXPECT_EQ(pcm->GetFormatType().Text(), "ArrayAudioPcmSignedInt16");
  const auto jpeg = VideoBlockDecoder::CreateForFormat(BlockSourceFormat::FormatType("VideoJPEG"));
  EXPECT_NE(std::dynamic_pointer_cast<JpegVideoBlockDecoder>(jpeg), nullptr);
  EXPECT_EQ(jpeg->GetFormatType().Text(), "VideoJPEG");
  const auto h264 = VideoBlockDecoder::CreateForFormat(BlockSourceFormat::FormatType("VideoH264"));
  EXPECT_NE(std::dynamic_pointer_cast<H264BlockDecoder>(h264), nullptr);
  EXPECT_EQ(h264->GetFormatType().Text(), "VideoH264");
}

TEST(BlockDecoderFactoryTest, RefusesOtherFormatsWithTheSignature) {
  // The expected messages spell out the factory's signature, parameter types included, and are
  // compared as a whole.
  const std::string arraySignature =
      "static std::shared_ptr<ArrayAudioBlockDecoder> ArrayAudioBlockDecoder::CreateForFormat(const "
      "BlockSourceFormat::FormatType &, std::shared_ptr<const ArrayConfiguration>)";
  const std::string videoSignature =
      "static std::shared_ptr<VideoBlockDecoder> VideoBlockDecoder::CreateForFormat(const "
      "BlockSourceFormat::FormatType "
      "&)";
  // Names must match exactly: another case, a trailing space and the empty text are refused, and
  // so is VideoJPEG, which the video factory knows.
  for (const std::string format :
       {"arrayaudioflac", "ArrayAudioFLAC ", "", "Unknown", "VideoRAW10", "VideoJPEG", "InterleavedPcm16LE"}) {
    EXPECT_EQ(ZqThrownText([&] {
                ArrayAudioBlockDecoder::CreateForFormat(BlockSourceFormat::FormatType(format), Configuration(2, 16));
              }),
              "runtime_error: " + arraySignature + " Unsupported source format " + format)
        << format;
  }
  // ArrayAudioFLAC is a real format but not one of this factory; the trailing line break must
  // appear in the message unchanged.
  for (const std::string format : {"videojpeg", "VideoH264\n", "", "VideoRAW10", "ArrayAudioFLAC", "GNSS_1_0"}) {
    EXPECT_EQ(ZqThrownText([&] { VideoBlockDecoder::CreateForFormat(BlockSourceFormat::FormatType(format)); }),
              "runtime_error: " + videoSignature + " Unsupported source format " + format)
        << format;
  }
}

TEST(BlockDecoderFactoryTest, PassesConfigurationErrorsOfTheFlacDecoderOn) {
  const BlockSourceFormat::FormatType flac("ArrayAudioFLAC");
  // A configuration with a default description fails when the decoder is made, not at the first
  // block.
  EXPECT_EQ(ZqThrownText([&] {
              ArrayAudioBlockDecoder::CreateForFormat(
                  flac, std::make_shared<ArrayConfiguration>(ArrayDescription(), 48000.0, 64));
            }),
            "runtime_error: ArrayConfiguration has not loaded ArrayDescription");
  // PCM accepts a null configuration, as above, while the FLAC decoder needs one to know its
  // output size.
  EXPECT_EQ(ZqThrownText([&] { ArrayAudioBlockDecoder::CreateForFormat(flac, nullptr); }),
            "invalid_argument: FlacBlockDecoder: no array configuration");
}

TEST(ArrayAudioBlockDecoderTest, PcmAndFlacBlocksDecodeToTheSameSamples) {
  struct Case {
    int channels;
    int samplesPerChannel;
  };
  for (const Case c : {Case{1, 256}, Case{4, 1000}, Case{7, 512}, Case{64, 128}}) {
    const auto configuration = Configuration(c.channels, c.samplesPerChannel);
    const auto pcm = PcmBlocks(c.channels, c.samplesPerChannel, 4);
    const auto encoded = FlacBlocks(configuration, pcm);
    ASSERT_EQ(encoded.size(), pcm.size());
    auto flacDecoder = ArrayAudioBlockDecoder::CreateForFormat(BlockSourceFormat::ArrayAudio::FLAC, configuration);
    auto pcmDecoder =
        ArrayAudioBlockDecoder::CreateForFormat(BlockSourceFormat::ArrayAudio::PcmSignedInt16, configuration);
    for (size_t i = 0; i < pcm.size(); ++i) {
      const auto block = BlockOf(pcm[i]);
      const auto passed = Decode(*pcmDecoder, static_cast<long long>(i), block);
      EXPECT_EQ(passed, block) << "PCM comes back without a copy";
      EXPECT_LT(encoded[i]->Size(), block->Size());
      const auto decoded = Decode(*flacDecoder, static_cast<long long>(i), encoded[i]);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(Samples(decoded), Samples(passed)) << c.channels << "x" << c.samplesPerChannel << " block " << i;
    }
    // The cast is unchecked; it holds because the factory makes a FlacBlockDecoder for this
    // format.
    EXPECT_EQ(std::static_pointer_cast<FlacBlockDecoder>(flacDecoder)->GetFailedBlockCount(), 0u);
  }
}

TEST(ArrayAudioBlockDecoderTest, BlocksDecodeInAnyOrder) {
  const auto configuration = Configuration(3, 300);
  const auto pcm = PcmBlocks(3, 300, 3);
  const auto encoded = FlacBlocks(configuration, pcm);
  FlacBlockDecoder decoder(configuration);
  // The order goes back in time and decodes block 2 twice, at timestamps 102, 100, 101 and 102. It
  // works because no block depends on one before it.
  for (int i : {2, 0, 1, 2}) {
    EXPECT_EQ(Samples(Decode(decoder, 100 + i, encoded[i])), pcm[i]) << i;
  }
}

TEST(ArrayAudioBlockDecoderTest, ExpectedPcmSizeFollowsTheArray) {
  // Channels * samples per channel * 2 bytes: 64 * 2048 * 2 = 262144, and 3 * 5 * 2 = 30.
  EXPECT_EQ(FlacBlockDecoder(Configuration(64, 2048)).GetExpectedPcmSize(), 262144u);
  EXPECT_EQ(FlacBlockDecoder(Configuration(3, 5)).GetExpectedPcmSize(), 30u);
}

TEST(ArrayAudioBlockDecoderTest, PlainPcmFromTheStartPassesThroughForGood) {
  const auto configuration = Configuration(2, 256);
  const auto pcm = PcmBlocks(2, 256, 2);
  const auto encoded = FlacBlocks(configuration, pcm);
  FlacBlockDecoder decoder(configuration);
  ZqLogCapture log;
  const auto first = BlockOf(pcm[0]);
  // The first block has 2 * 256 * 2 = 1024 bytes, the expected PCM size, and is no FLAC. The
  // decoder hands it and the blocks after it back untouched, so the same pointer comes out.
  EXPECT_EQ(Decode(decoder, 0, first), first);
  EXPECT_TRUE(decoder.IsPassthrough());
  // A FLAC block after that is taken as PCM too, undecoded.
  EXPECT_EQ(Decode(decoder, 1, encoded[1]), encoded[1]);
  EXPECT_EQ(decoder.GetFailedBlockCount(), 0u);
  EXPECT_EQ(log.Count(kFailedText), 0u);
}

TEST(ArrayAudioBlockDecoderTest, OneOddBlockOfAFlacStreamDoesNotSwitchToPassthrough) {
  const auto configuration = Configuration(2, 256);
  const auto pcm = PcmBlocks(2, 256, 3);
  const auto encoded = FlacBlocks(configuration, pcm);
  FlacBlockDecoder decoder(configuration);
  ZqLogCapture log;
  EXPECT_EQ(Samples(Decode(decoder, 0, encoded[0])), pcm[0]);
  // A block of the PCM size that is no FLAC: a failed block, silence of the right size.
  const auto odd = BlockOf(std::vector<int16_t>(512, 0x5555));
  // 512 samples are 1024 bytes, the PCM size that a new decoder would pass through. This one has
  // already decoded a FLAC block, so the block counts as failed.
  const auto silence = Decode(decoder, 1, odd);
  EXPECT_NE(silence, odd);
  EXPECT_EQ(Samples(silence), std::vector<int16_t>(512, 0));
  EXPECT_FALSE(decoder.IsPassthrough());
  EXPECT_EQ(decoder.GetFailedBlockCount(), 1u);
  EXPECT_EQ(log.Count(kFailedText), 1u);
  // The stream goes on decoding.
  EXPECT_EQ(Samples(Decode(decoder, 2, encoded[2])), pcm[2]);
}

TEST(ArrayAudioBlockDecoderTest, FailedBlocksAreCountedAndLoggedEachTime) {
  const auto configuration = Configuration(4, 128);
  const auto pcm = PcmBlocks(4, 128, 2);
  const auto encoded = FlacBlocks(configuration, pcm);
  FlacBlockDecoder decoder(configuration);
  ZqLogCapture log;
  // Garbage, a truncated block and an empty one.
  const std::string truncated = BytesOf(*encoded[0]).substr(0, encoded[0]->Size() / 2);
  // The text has 16 bytes and the last block none, neither of them the PCM size of 4 * 128 * 2 =
  // 1024, so even at the start of a stream they count as failures and not as plain PCM.
  const std::vector<std::shared_ptr<const ZqDataBlock>> bad = {
      ZqHeapDataBlock::CreateFromString("not a flac frame"),
      ZqHeapDataBlock::CreateByCopyingData(truncated.data(), truncated.size()), ZqHeapDataBlock::Create(0)};
  for (size_t i = 0; i < bad.size(); ++i) {
    const auto silence = Decode(decoder, static_cast<long long>(i), bad[i]);
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->Size(), decoder.GetExpectedPcmSize()) << i;
    EXPECT_EQ(Samples(silence), std::vector<int16_t>(4 * 128, 0)) << i;
    EXPECT_EQ(decoder.GetFailedBlockCount(), i + 1);
    EXPECT_EQ(log.Count(kFailedText), i + 1);
  }
  EXPECT_FALSE(decoder.IsPassthrough());
  EXPECT_EQ(Samples(Decode(decoder, 10, encoded[1])), pcm[1]);
}

TEST(ArrayAudioBlockDecoderTest, RefusesANullBlock) {
  FlacBlockDecoder decoder(Configuration(1, 16));
  // A null block throws, unlike an empty block, which gives silence.
  EXPECT_NE(ZqThrownText([&] { Decode(decoder, 0, nullptr); }).find("block cannot be null"), std::string::npos);
}

TEST(FlacArrayCodecConfigurationTest, InitializesFromTheArrayConfiguration) {
  const auto configuration = Configuration(64, 2048);
  // The encoder's block size of 4096 differs from the array's 2048 samples per channel, so the two
  // must not be mixed up. The read size counts samples of all channels, 64 * 2048 = 131072, not
  // bytes.
  EXPECT_EQ(ZqFlacAudioArrayEncoder::GetEncoderBlockSizeForArray(configuration), 4096);
  EXPECT_EQ(ZqFlacAudioArrayEncoder::GetArrayReadSize(configuration), 64 * 2048);
  ZqFlacAudioArrayEncoder encoder;
  EXPECT_TRUE(encoder.Initialize(configuration));
  EXPECT_EQ(encoder.GetBlockSize(), 4096);
  // Initialize throws for a configuration it cannot use; it does not return false in these cases.
  EXPECT_EQ(ZqThrownText([] { ZqFlacAudioArrayEncoder().Initialize(Configuration(2, 16, 3)); }),
            "invalid_argument: ZqFlacAudioArrayEncoder::Initialize: FLAC encodes 16-bit arrays only, not samples of 3 "
            "bytes");
  EXPECT_EQ(
      ZqThrownText([] {
        ZqFlacAudioArrayEncoder().Initialize(std::make_shared<ArrayConfiguration>(ArrayDescription(), 48000.0, 16));
      }),
      "runtime_error: ArrayConfiguration has not loaded ArrayDescription");
  EXPECT_EQ(ZqThrownText([] { ZqFlacAudioArrayEncoder().Initialize(std::shared_ptr<ArrayConfiguration>()); }),
            "invalid_argument: ZqArrayAudioLayoutOf: no array configuration");
}

TEST(VideoBlockDecoderTest, JpegBlocksDecodeToTheSameImageWhateverTheTimestamp) {
  const auto jpeg = JpegCodec::EncodeRawToJpeg(Picture(64, 48, 0), 0.9f);
  auto decoder = VideoBlockDecoder::CreateForFormat(BlockSourceFormat::Video::JPEG);
  // The second decode below uses a timestamp that was not registered and another event. A JPEG
  // holds the whole picture, so neither may change the result.
  decoder->RegistrerBlock(ZqTimestamp(1), jpeg, StreamEvent{StreamEvent::Jumped});
  const auto first = decoder->DecodeToYUVImage(ZqTimestamp(1), jpeg, StreamEvent{});
  const auto second = decoder->DecodeToYUVImage(ZqTimestamp(99), jpeg, StreamEvent{StreamEvent::PlaybackStopped});
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->GetWidth(), 64u);
  EXPECT_EQ(first->GetHeight(), 48u);
  EXPECT_EQ(first->GetSubsampling(), YUVImage::YUV_420);
  EXPECT_EQ(BytesOf(*first->GetY()), BytesOf(*second->GetY()));
  EXPECT_EQ(BytesOf(*first->GetU()), BytesOf(*second->GetU()));
  // Bytes that are no JPEG throw, where the FLAC decoder would insert silence.
  EXPECT_THROW(decoder->DecodeToYUVImage(ZqTimestamp(2), ZqHeapDataBlock::CreateFromString("no jpeg"), StreamEvent{}),
               std::runtime_error);
}

TEST(VideoBlockDecoderTest, DecodesAJpegMadeByFfmpeg) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  ZqTestTempFolder folder;
  const auto path = folder / "frame.jpg";
  // The file comes from another encoder, so the decoder is checked against more than the output of
  // JpegCodec.
  const auto result = zqtest::Run(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=1 -frames:v 1 "
      "-pix_fmt yuvj420p " +
      zqtest::Quoted(path.string()));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  JpegVideoBlockDecoder decoder;
  const auto image =
      decoder.DecodeToYUVImage(ZqTimestamp(0), ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size()), {});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetWidth(), 160u);
  EXPECT_EQ(image->GetHeight(), 120u);
}

TEST(VideoBlockDecoderTest, H264BlocksDecodeToPicturesAndRestartAfterAJump) {
  const int width = 96, height = 64;
  H264Encoder encoder(H264Encoder::Options{ZqSize2<int>(width, height), 25.0f, 1, 400000, 0});
  std::vector<std::shared_ptr<const ZqDataBlock>> frames;
  for (int frame = 0; frame < 6; ++frame) {
    const auto picture = YUVImage::CreateFromRgb(Picture(width, height, frame * 2), YUVImage::YUV_420);
    // One encoder makes all frames, so later ones can refer to earlier ones and need them for
    // decoding.
    frames.push_back(encoder.Encode(*picture, ZqTimestamp(frame)));
  }
  auto decoder = VideoBlockDecoder::CreateForFormat(BlockSourceFormat::Video::H264);
  for (int frame = 0; frame < 3; ++frame) {
    // The first block starts the stream and the next ones continue it. Frame 2 decodes because
    // frames 0 and 1 were registered before it.
    decoder->RegistrerBlock(ZqTimestamp(frame), frames[frame],
                            StreamEvent{frame == 0 ? StreamEvent::PlaybackStarted : StreamEvent::Continuing});
  }
  const auto image = decoder->DecodeToYUVImage(ZqTimestamp(2), frames[2], StreamEvent{});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetWidth(), static_cast<size_t>(width));
  EXPECT_EQ(image->GetHeight(), static_cast<size_t>(height));
  // A jump in the middle of the group: nothing until the next IDR picture.
  decoder->RegistrerBlock(ZqTimestamp(3), frames[3], StreamEvent{StreamEvent::Jumped});
  decoder->RegistrerBlock(ZqTimestamp(4), frames[4], StreamEvent{});
  // Frames 3 and 4 are from the middle of the group, so after the jump there is no IDR picture to
  // begin from, and null is returned without an exception.
  EXPECT_FALSE(decoder->DecodeToYUVImage(ZqTimestamp(4), frames[4], StreamEvent{}));
}

// Which events start the stream anew (the frames held are dropped and decoding waits for an IDR
// picture) and which continue it: a selection's blocks are all registered before the first is
// decoded, its last one included.
TEST(VideoBlockDecoderTest, H264FramesHeldSurviveOnlyTheEventsThatContinueTheStream) {
  const int width = 96, height = 64;
  H264Encoder encoder(H264Encoder::Options{ZqSize2<int>(width, height), 25.0f, 1, 400000, 0});
  std::vector<std::shared_ptr<const ZqDataBlock>> frames;
  for (int frame = 0; frame < 3; ++frame) {
    const auto picture = YUVImage::CreateFromRgb(Picture(width, height, frame * 2), YUVImage::YUV_420);
    frames.push_back(encoder.Encode(*picture, ZqTimestamp(frame)));
  }
  // third is the event of the third block; earlierDecode says whether frames 0 and 2 can then be
  // decoded.
  struct Case {
    const char* name;
    StreamEvent::Code third;
    bool earlierDecode;
  };
  for (const Case& c :
       {Case{"continuing", StreamEvent::Continuing, true},
        Case{"last of a selection", StreamEvent::SelectionLast, true},
        Case{"first of a selection", StreamEvent::SelectionFirst, false},
        Case{"playback started", StreamEvent::PlaybackStarted, false}, Case{"jumped", StreamEvent::Jumped, false}}) {
    SCOPED_TRACE(c.name);
    auto decoder = VideoBlockDecoder::CreateForFormat(BlockSourceFormat::Video::H264);
    decoder->RegistrerBlock(ZqTimestamp(0), frames[0], StreamEvent{StreamEvent::SelectionFirst});
    decoder->RegistrerBlock(ZqTimestamp(1), frames[1], StreamEvent{StreamEvent::Continuing});
    decoder->RegistrerBlock(ZqTimestamp(2), frames[2], StreamEvent{c.third});
    // Frame 0 is asked for after all three are registered. If the third event continues the
    // stream, it is still held; if it restarts it, as Jumped does, frames 0 and 1 are dropped.
    EXPECT_EQ(decoder->DecodeToYUVImage(ZqTimestamp(0), frames[0], StreamEvent{}) != nullptr, c.earlierDecode);
    // Frame 2 is no IDR picture, so after a restart it cannot be decoded by itself and gives null
    // as well.
    EXPECT_EQ(decoder->DecodeToYUVImage(ZqTimestamp(2), frames[2], StreamEvent{}) != nullptr, c.earlierDecode);
  }
}

}  // namespace block_decoder_test
