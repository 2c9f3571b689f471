#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/codec/H264Encoder.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <atomic>
#include <stdexcept>
#include <string>

namespace video_data_block_test {

namespace {

std::shared_ptr<const RawRgbImage> Picture(int width, int height) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = image->Data() + y * image->rowStride + x * 3;
      pixel[0] = static_cast<uint8_t>(x * 4);
      pixel[1] = static_cast<uint8_t>(y * 4);
      pixel[2] = 128;
    }
  }
  return image;
}

std::shared_ptr<VideoDataBlock> VideoBlock(std::shared_ptr<VideoBlockDecoder> decoder,
                                           std::shared_ptr<const ZqDataBlock> payload, long long timestampNs = 0,
                                           StreamEvent event = StreamEvent{}) {
  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{}, ZqTimestamp(timestampNs)}, std::move(payload)});
  return StreamDataBlock::CastDataBlockTo<VideoDataBlock>(StreamDataBlock::Create(
      "VideoStream", streamBlock, event, std::move(decoder), nullptr, nullptr, nullptr, false, ZqTimestamp(), nullptr));
}

// An H.264 decoder stand-in that yields no picture or fails, counting its decodes.
class NoPictureDecoder : public VideoBlockDecoder {
 public:
  NoPictureDecoder() : VideoBlockDecoder(BlockSourceFormat::Video::H264) {}
  void RegistrerBlock(const ZqTimestamp&, std::shared_ptr<const ZqDataBlock>, StreamEvent) override {}
  std::shared_ptr<const YUVImage> DecodeToYUVImage(const ZqTimestamp&, std::shared_ptr<const ZqDataBlock>,
                                                   StreamEvent) override {
    ++decodes;
    if (fail) throw std::runtime_error("no picture here");
    return nullptr;
  }
  std::atomic<int> decodes{0};
  bool fail = false;
};

}  // namespace

TEST(VideoDataBlockTest, JpegFramesHandOutTheirPayloadAsJpeg) {
  const std::shared_ptr<const ZqDataBlock> jpeg = JpegCodec::EncodeRawToJpeg(Picture(32, 16), 0.8f);
  auto block = VideoBlock(VideoBlockDecoder::CreateForFormat(BlockSourceFormat::Video::JPEG), jpeg);
  const auto asJpeg = block->GetDataAs<JpegImage>();
  ASSERT_TRUE(asJpeg);
  EXPECT_EQ(asJpeg->data, jpeg);
  const auto yuv = block->GetDataAs<YUVImage>();
  ASSERT_TRUE(yuv);
  EXPECT_EQ(block->GetDataAs<YUVImage>(), yuv) << "decoded once and shared";
  const auto rgb = block->GetDataAs<RawRgbImage>();
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->size.width, 32);
  EXPECT_EQ(rgb->size.height, 16);
}

TEST(VideoDataBlockTest, H264FramesAreEncodedToJpeg) {
  const int width = 64, height = 48;
  H264Encoder encoder(H264Encoder::Options{ZqSize2<int>(width, height), 25.0f, 1, 400000, 0});
  const std::shared_ptr<const ZqDataBlock> frame =
      encoder.Encode(*YUVImage::CreateFromRgb(Picture(width, height), YUVImage::YUV_420), ZqTimestamp(5));
  auto block = VideoBlock(VideoBlockDecoder::CreateForFormat(BlockSourceFormat::Video::H264), frame, 5,
                          StreamEvent{StreamEvent::PlaybackStarted});
  const auto jpeg = block->GetDataAs<JpegImage>();
  ASSERT_TRUE(jpeg);
  EXPECT_NE(jpeg->data, frame);
  const auto decoded = JpegCodec::DecodeJpegToYUV(jpeg->data);
  EXPECT_EQ(decoded->GetWidth(), static_cast<size_t>(width));
  EXPECT_EQ(decoded->GetHeight(), static_cast<size_t>(height));
  EXPECT_EQ(block->GetDataAs<RawRgbImage>()->size.width, width);
}

TEST(VideoDataBlockTest, NoPictureGivesEmptyImagesOfEveryKind) {
  auto decoder = std::make_shared<NoPictureDecoder>();
  auto block = VideoBlock(decoder, ZqHeapDataBlock::CreateFromString("frame"));
  EXPECT_FALSE(block->GetDataAs<YUVImage>());
  EXPECT_FALSE(block->GetDataAs<RawRgbImage>());
  EXPECT_FALSE(block->GetDataAs<JpegImage>());
  EXPECT_EQ(decoder->decodes, 1);
}

TEST(VideoDataBlockTest, DecodingErrorIsKeptAndRaisedByEveryImageOperation) {
  auto decoder = std::make_shared<NoPictureDecoder>();
  decoder->fail = true;
  auto block = VideoBlock(decoder, ZqHeapDataBlock::CreateFromString("frame"));
  EXPECT_EQ(ZqThrownText([&] { block->GetDataAs<YUVImage>(); }), "runtime_error: no picture here");
  EXPECT_EQ(ZqThrownText([&] { block->GetDataAs<RawRgbImage>(); }), "runtime_error: no picture here");
  EXPECT_EQ(ZqThrownText([&] { block->GetDataAs<JpegImage>(); }), "runtime_error: no picture here");
  EXPECT_EQ(decoder->decodes, 1);
}

}  // namespace video_data_block_test
