#include <core/stream/block/ZqH264BlockEncoder.h>

#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/H264BlockDecoder.h>

#include <zqf/codec/H264Decoder.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zq_h264_block_encoder_test {

namespace {

// A reference: a copy made during static initialisation could precede the constant's own.
const BlockSourceFormat::FormatType& kJpeg = BlockSourceFormat::Video::JPEG;
constexpr long long kMs = 1'000'000;

// A smooth, slowly moving picture: no scene cut between neighbouring shifts, so the codec adds
// no key frames of its own.
std::shared_ptr<const RawRgbImage> Picture(int width, int height, int shift) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = image->Data() + y * image->rowStride + x * 3;
      pixel[0] = static_cast<uint8_t>(128 + 90 * std::sin((x + shift) / 11.0));
      pixel[1] = static_cast<uint8_t>(128 + 90 * std::cos((y - shift) / 9.0));
      pixel[2] = static_cast<uint8_t>((x + y + shift) % 256);
    }
  }
  return image;
}

std::shared_ptr<const ZqDataBlock> Jpeg(int width, int height, int shift) {
  return JpegCodec::EncodeRawToJpeg(Picture(width, height, shift), 0.95f);
}

// A JPEG with 4:2:2 chroma, as some cameras send.
std::shared_ptr<const ZqDataBlock> Jpeg422(int width, int height, int shift) {
  return JpegCodec::EncodeYUVToJpeg(YUVImage::CreateFromRgb(Picture(width, height, shift), YUVImage::YUV_422), 0.95f);
}

std::string BytesOf(const ZqDataBlock& block) {
  return std::string(static_cast<const char*>(block.Data()), block.Size());
}

// Peak signal-to-noise ratio of two planes of the same size, in dB.
double Psnr(const ZqDataBlock& a, const ZqDataBlock& b, size_t size) {
  double sum = 0.0;
  for (size_t i = 0; i < size; ++i) {
    const double d = static_cast<double>(static_cast<const uint8_t*>(a.Data())[i]) -
                     static_cast<double>(static_cast<const uint8_t*>(b.Data())[i]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(size);
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Frame {
  ZqTimestamp timestamp;
  std::shared_ptr<const ZqDataBlock> source;
};

// Frames of one size every `spacingMs`, from 0 s on.
std::vector<Frame> Frames(int count, long long spacingMs, int width, int height) {
  std::vector<Frame> frames;
  for (int i = 0; i < count; ++i) {
    frames.push_back(Frame{ZqTimestamp(i * spacingMs * kMs), Jpeg(width, height, i)});
  }
  return frames;
}

std::vector<ZqBlockStreamEncoder::EncodedBlock> EncodeAll(ZqH264BlockEncoder& encoder,
                                                          const std::vector<Frame>& frames) {
  std::vector<ZqBlockStreamEncoder::EncodedBlock> encoded;
  for (const Frame& frame : frames) {
    auto block = encoder.EncodeBlock(frame.timestamp, frame.source);
    EXPECT_TRUE(block) << "frame at " << frame.timestamp.GetNanoSeconds() << " ns";
    if (block) {
      EXPECT_EQ(block->timestamp, frame.timestamp);
      encoded.push_back(*block);
    }
  }
  return encoded;
}

bool IsIdr(const ZqBlockStreamEncoder::EncodedBlock& block) {
  return H264Decoder::GetFrameType(block.bytes) == H264Decoder::IdrPicture;
}

// The times (ms) of the IDR pictures among the blocks.
std::vector<long long> IdrTimesMs(const std::vector<ZqBlockStreamEncoder::EncodedBlock>& blocks) {
  std::vector<long long> times;
  for (const auto& block : blocks) {
    EXPECT_NE(H264Decoder::GetFrameType(block.bytes), H264Decoder::NoSlice);
    if (IsIdr(block)) times.push_back(block.timestamp.GetNanoSeconds() / kMs);
  }
  return times;
}

std::string Concatenated(const std::vector<ZqBlockStreamEncoder::EncodedBlock>& blocks) {
  std::string stream;
  for (const auto& block : blocks) stream += BytesOf(*block.bytes);
  return stream;
}

// "key=value" lines of ffprobe's default writer without wrappers, in order.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& output) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) entries.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return entries;
}

}  // namespace

TEST(ZqH264BlockEncoderTest, FramesDecodeBackThroughOurH264BlockDecoderCloseToTheInput) {
  const int width = 160, height = 120;
  const auto frames = Frames(20, 66, width, height);
  ZqH264BlockEncoder encoder(kJpeg, 15.0f);
  EXPECT_EQ(encoder.GetFrameWidth(), 0);
  const auto encoded = EncodeAll(encoder, frames);
  ASSERT_EQ(encoded.size(), frames.size());
  EXPECT_EQ(encoder.GetFrameWidth(), width);
  EXPECT_EQ(encoder.GetFrameHeight(), height);
  EXPECT_EQ(encoder.GetFrameRate(), 15.0f);

  // As playback does: each block registered, then decoded, in stream order (the stream holds a
  // second IDR picture at 1.056 s, which starts a new group in the decoder).
  H264BlockDecoder decoder;
  std::shared_ptr<const YUVImage> first;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const StreamEvent event{i == 0 ? StreamEvent::PlaybackStarted : StreamEvent::Continuing};
    decoder.RegistrerBlock(encoded[i].timestamp, encoded[i].bytes, event);
    const auto image = decoder.DecodeToYUVImage(encoded[i].timestamp, encoded[i].bytes, event);
    ASSERT_TRUE(image) << "frame " << i;
    ASSERT_EQ(image->GetWidth(), static_cast<size_t>(width));
    ASSERT_EQ(image->GetHeight(), static_cast<size_t>(height));
    // What the encoder was given: the JPEG's own picture.
    const auto input = JpegCodec::DecodeJpegToYUV(frames[i].source);
    EXPECT_GT(Psnr(*image->GetY(), *input->GetY(), width * height), 35.0) << "luma of frame " << i;
    EXPECT_GT(Psnr(*image->GetU(), *input->GetU(), width * height / 4), 35.0) << "blue chroma of frame " << i;
    EXPECT_GT(Psnr(*image->GetV(), *input->GetV(), width * height / 4), 35.0) << "red chroma of frame " << i;
    if (i == 0) first = image;
  }
  // Not an accident of the comparison: another frame of the stream is clearly farther away.
  const auto last = JpegCodec::DecodeJpegToYUV(frames.back().source);
  EXPECT_LT(Psnr(*first->GetY(), *last->GetY(), width * height), 25.0);
}

TEST(ZqH264BlockEncoderTest, ConcatenatedBlocksAreAnH264StreamForFfprobe) {
  ZQ_REQUIRE_TOOL("ffprobe");
  const int width = 176, height = 144;
  // Frames every 250 ms for 3 s: IDR pictures at 0 s, 1.25 s and 2.5 s.
  const auto frames = Frames(13, 250, width, height);
  ZqH264BlockEncoder encoder(kJpeg, 15.0f);
  const auto encoded = EncodeAll(encoder, frames);
  ASSERT_EQ(encoded.size(), frames.size());
  EXPECT_EQ(encoder.Close(), std::nullopt);

  ZqTestTempFolder folder;
  const auto path = folder / "stream.h264";
  ZqTestTempFolder::WriteFile(path, Concatenated(encoded));

  const auto stream = zqtest::Run(
      "ffprobe -v error -f h264 -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 " +
      zqtest::Quoted(path.string()));
  ASSERT_EQ(stream.exitCode, 0) << stream.output;
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : Entries(stream.output)) values[key] = value;
  EXPECT_EQ(values["codec_name"], "h264") << stream.output;
  EXPECT_EQ(values["width"], std::to_string(width)) << stream.output;
  EXPECT_EQ(values["height"], std::to_string(height)) << stream.output;
  EXPECT_EQ(values["nb_read_frames"], std::to_string(frames.size())) << stream.output;

  // ffprobe sees the key frames where we forced them.
  const auto frameTypes = zqtest::Run(
      "ffprobe -v error -f h264 -select_streams v:0 -show_entries frame=key_frame "
      "-of default=noprint_wrappers=1 " +
      zqtest::Quoted(path.string()));
  ASSERT_EQ(frameTypes.exitCode, 0) << frameTypes.output;
  std::vector<size_t> keyFrames;
  size_t index = 0;
  for (const auto& [key, value] : Entries(frameTypes.output)) {
    if (key != "key_frame") continue;
    if (value == "1") keyFrames.push_back(index);
    ++index;
  }
  EXPECT_EQ(index, frames.size()) << frameTypes.output;
  EXPECT_EQ(keyFrames, (std::vector<size_t>{0, 5, 10})) << frameTypes.output;
}

TEST(ZqH264BlockEncoderTest, ForcesAKeyFrameOnlyMoreThanOneSecondAfterTheLastForcedOne) {
  // Frames every 250 ms from 0 s: the frames at 1.0 s and 2.25 s lie exactly one second after
  // the reference and force nothing; 1.25 s, 2.5 s, 3.75 s and 5.0 s do.
  ZqH264BlockEncoder encoder(kJpeg, 15.0f);
  const auto encoded = EncodeAll(encoder, Frames(21, 250, 96, 64));
  EXPECT_EQ(IdrTimesMs(encoded), (std::vector<long long>{0, 1250, 2500, 3750, 5000}));
}

TEST(ZqH264BlockEncoderTest, CountsFromTheFirstFramesTimeNotFromZero) {
  ZqH264BlockEncoder encoder(kJpeg, 15.0f);
  std::vector<ZqBlockStreamEncoder::EncodedBlock> encoded;
  // 1 ns past the second counts; the first frame at 10 s is the reference.
  for (long long ns : {10'000'000'000LL, 10'500'000'000LL, 11'000'000'000LL, 11'000'000'001LL, 11'500'000'000LL,
                       12'000'000'001LL, 12'000'000'002LL}) {
    encoded.push_back(*encoder.EncodeBlock(ZqTimestamp(ns), Jpeg(96, 64, static_cast<int>(encoded.size()))));
  }
  std::vector<bool> idr;
  for (const auto& block : encoded) idr.push_back(IsIdr(block));
  EXPECT_EQ(idr, (std::vector<bool>{true, false, false, true, false, false, true}));
}

TEST(ZqH264BlockEncoderTest, AJumpBackInTimeForcesNoKeyFrame) {
  ZqH264BlockEncoder encoder(kJpeg, 15.0f);
  std::vector<ZqBlockStreamEncoder::EncodedBlock> encoded;
  int shift = 0;
  // Back before the last forced key frame, even far before the epoch: no key frame; the
  // reference stays at 0 s, so 1.1 s forces one.
  for (long long ms : {0LL, 500LL, 800LL, -5000LL, 300LL, -9'000'000'000LL, 1100LL, 1500LL}) {
    auto block = encoder.EncodeBlock(ZqTimestamp(ms * kMs), Jpeg(96, 64, shift++));
    ASSERT_TRUE(block);
    encoded.push_back(*block);
  }
  EXPECT_EQ(IdrTimesMs(encoded), (std::vector<long long>{0, 1100}));
}

TEST(ZqH264BlockEncoderTest, CloseReturnsNothingEvenRightAfterFrames) {
  ZqH264BlockEncoder encoder(kJpeg, 15.0f);
  EXPECT_EQ(encoder.Close(), std::nullopt);
  const auto encoded = EncodeAll(encoder, Frames(3, 66, 64, 48));
  EXPECT_EQ(encoded.size(), 3u);
  EXPECT_EQ(encoder.Close(), std::nullopt);
  // Nothing was ended either: the stream goes on.
  EXPECT_TRUE(encoder.EncodeBlock(ZqTimestamp(300 * kMs), Jpeg(64, 48, 9)));
}

TEST(ZqH264BlockEncoderTest, TakesFourTwoTwoFramesAsFourTwoZero) {
  const int width = 128, height = 96;
  ZqH264BlockEncoder encoder(kJpeg, 25.0f);
  const auto source = Jpeg422(width, height, 3);
  ASSERT_EQ(JpegCodec::DecodeJpegToYUV(source)->GetSubsampling(), YUVImage::YUV_422);
  const auto block = encoder.EncodeBlock(ZqTimestamp(0), source);
  ASSERT_TRUE(block);
  H264BlockDecoder decoder;
  decoder.RegistrerBlock(block->timestamp, block->bytes, StreamEvent{StreamEvent::PlaybackStarted});
  const auto image = decoder.DecodeToYUVImage(block->timestamp, block->bytes, StreamEvent{});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetSubsampling(), YUVImage::YUV_420);
  const auto input = JpegCodec::DecodeJpegToYUV(source)->GetWithSubsampling(YUVImage::YUV_420);
  EXPECT_GT(Psnr(*image->GetY(), *input->GetY(), width * height), 35.0);
  EXPECT_GT(Psnr(*image->GetU(), *input->GetU(), width * height / 4), 35.0);
}

TEST(ZqH264BlockEncoderTest, TheFirstFrameFixesTheSize) {
  ZqH264BlockEncoder encoder(kJpeg, 15.0f);
  ASSERT_TRUE(encoder.EncodeBlock(ZqTimestamp(0), Jpeg(96, 64, 0)));
  for (const auto& [width, height] : {std::pair{64, 48}, std::pair{96, 48}, std::pair{160, 120}}) {
    EXPECT_EQ(ZqThrownText([&, width = width, height = height] {
                encoder.EncodeBlock(ZqTimestamp(100 * kMs), Jpeg(width, height, 1));
              }),
              "runtime_error: H.264 encoder input image must have the configured size 96x64, got " +
                  std::to_string(width) + "x" + std::to_string(height));
  }
  EXPECT_EQ(encoder.GetFrameWidth(), 96);
  EXPECT_EQ(encoder.GetFrameHeight(), 64);
  EXPECT_TRUE(encoder.EncodeBlock(ZqTimestamp(200 * kMs), Jpeg(96, 64, 2)));
}

TEST(ZqH264BlockEncoderTest, AKeyFrameForcedForARefusedFrameStaysForced) {
  ZqH264BlockEncoder encoder(kJpeg, 15.0f);
  std::vector<ZqBlockStreamEncoder::EncodedBlock> encoded;
  for (long long ms : {0LL, 500LL, 1000LL})
    encoded.push_back(*encoder.EncodeBlock(ZqTimestamp(ms * kMs), Jpeg(96, 64, 0)));
  // The frame at 1.5 s forces a key frame and is then refused for its size: the reference
  // moved to 1.5 s and the codec still owes the IDR picture, which the next frame becomes.
  EXPECT_THROW(encoder.EncodeBlock(ZqTimestamp(1500 * kMs), Jpeg(64, 48, 0)), std::runtime_error);
  for (long long ms : {1750LL, 2000LL, 2500LL, 2750LL}) {
    encoded.push_back(*encoder.EncodeBlock(ZqTimestamp(ms * kMs), Jpeg(96, 64, 1)));
  }
  EXPECT_EQ(IdrTimesMs(encoded), (std::vector<long long>{0, 1750, 2750}));
}

TEST(ZqH264BlockEncoderTest, ABadSourceFrameFailsAndTheNextGoodOneStartsTheStream) {
  ZqH264BlockEncoder encoder(kJpeg, 15.0f);
  const std::string jpeg = BytesOf(*Jpeg(96, 64, 0));
  for (const std::string& bad : {std::string("no jpeg"), jpeg.substr(0, 20), std::string()}) {
    EXPECT_THROW(encoder.EncodeBlock(ZqTimestamp(0), ZqHeapDataBlock::CreateByCopyingData(bad.data(), bad.size())),
                 std::runtime_error);
  }
  // Nothing was taken from the bad frames: the size comes from the first good one, and so does
  // the key-frame reference (3 s, so 4 s forces nothing).
  EXPECT_EQ(encoder.GetFrameWidth(), 0);
  std::vector<ZqBlockStreamEncoder::EncodedBlock> encoded;
  for (long long ms : {3000LL, 4000LL, 4001LL}) {
    encoded.push_back(*encoder.EncodeBlock(ZqTimestamp(ms * kMs), Jpeg(96, 64, 0)));
  }
  EXPECT_EQ(encoder.GetFrameWidth(), 96);
  EXPECT_EQ(IdrTimesMs(encoded), (std::vector<long long>{3000, 4001}));
}

TEST(ZqH264BlockEncoderTest, RefusesASourceFormatWithoutAVideoDecoder) {
  const std::string signature =
      "static std::shared_ptr<VideoBlockDecoder> VideoBlockDecoder::CreateForFormat(const "
      "BlockSourceFormat::FormatType "
      "&)";
  for (const std::string format : {"VideoRAW10", "ArrayAudioFLAC", "videojpeg", ""}) {
    EXPECT_EQ(ZqThrownText([&] { ZqH264BlockEncoder(BlockSourceFormat::FormatType(format), 15.0f); }),
              "runtime_error: " + signature + " Unsupported source format " + format)
        << format;
  }
}

TEST(ZqH264BlockEncoderTest, ReencodesAnH264SourceFromItsFirstIdrPicture) {
  ZqH264BlockEncoder first(kJpeg, 15.0f);
  const auto original = EncodeAll(first, Frames(4, 66, 64, 48));
  ASSERT_EQ(original.size(), 4u);
  // An H.264 source gives no picture before its first IDR picture, and nothing is encoded for
  // such a frame; from the IDR picture on, every frame is re-encoded.
  ZqH264BlockEncoder encoder(BlockSourceFormat::Video::H264, 15.0f);
  EXPECT_FALSE(encoder.EncodeBlock(original[1].timestamp, original[1].bytes));
  EXPECT_EQ(encoder.GetFrameWidth(), 0);
  std::vector<ZqBlockStreamEncoder::EncodedBlock> encoded;
  for (const auto& block : original) {
    auto reencoded = encoder.EncodeBlock(block.timestamp, block.bytes);
    ASSERT_TRUE(reencoded);
    encoded.push_back(*reencoded);
  }
  EXPECT_EQ(encoder.GetFrameWidth(), 64);
  EXPECT_EQ(IdrTimesMs(encoded), (std::vector<long long>{0}));
}

TEST(ZqH264BlockEncoderTest, InitializeReplacesTheEncoderAndRefusesAnEmptySize) {
  ZqH264BlockEncoder encoder(kJpeg, 15.0f);
  // No frame yet: no size to encode at.
  EXPECT_THROW(encoder.Inititalize(), std::runtime_error);
  std::vector<ZqBlockStreamEncoder::EncodedBlock> encoded;
  encoded.push_back(*encoder.EncodeBlock(ZqTimestamp(0), Jpeg(96, 64, 0)));
  encoded.push_back(*encoder.EncodeBlock(ZqTimestamp(100 * kMs), Jpeg(96, 64, 1)));
  // A fresh encoder starts with an IDR picture again.
  encoder.Inititalize();
  encoded.push_back(*encoder.EncodeBlock(ZqTimestamp(200 * kMs), Jpeg(96, 64, 2)));
  encoded.push_back(*encoder.EncodeBlock(ZqTimestamp(300 * kMs), Jpeg(96, 64, 3)));
  EXPECT_EQ(IdrTimesMs(encoded), (std::vector<long long>{0, 200}));
}

}  // namespace zq_h264_block_encoder_test
