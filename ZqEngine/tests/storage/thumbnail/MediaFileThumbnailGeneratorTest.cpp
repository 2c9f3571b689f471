#include <core/storage/thumbnail/MediaFileThumbnailGenerator.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValue.h>

#include "recording/format/FakeRecordingReader.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr long long kThumbSecond = 1'000'000'000LL;

// A picture whose left half is red and right half blue.
std::shared_ptr<const ZqDataBlock> SplitPictureJpeg(int width, int height) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image->Data() + y * image->rowStride + x * 3;
      p[0] = x < width / 2 ? 220 : 20;
      p[1] = 20;
      p[2] = x < width / 2 ? 20 : 220;
    }
  }
  return JpegCodec::EncodeRawToJpeg(image, 0.9f);
}

std::shared_ptr<FakeRecordingReader> VideoRecording(const std::string& groupType, int videoStream,
                                                    long long startSeconds, long long endSeconds) {
  FakeRecordingReader::Group group{ZqKeyValueList{{"Type", groupType}}, {}};
  for (int s = 0; s < 2; ++s) {
    group.streams.push_back(s == videoStream
                                ? ZqKeyValueList{{"Type", "VideoStream"}, {"VideoFormat", "MotionJpeg"}}
                                : ZqKeyValueList{{"Type", "ArrayAudio"}, {"ArrayAudioFormat", "Int16Interleaved"}});
  }
  const long long blocks = endSeconds - startSeconds;
  return std::make_shared<FakeRecordingReader>(std::vector<FakeRecordingReader::Group>{group},
                                               ZqTimestamp(startSeconds * kThumbSecond), ZqTimeInterval(kThumbSecond),
                                               blocks);
}

// What djpeg makes of the thumbnail: the PNM header's width and height, and the pixel (x, y).
struct Decoded {
  int width = 0;
  int height = 0;
  std::string pixels;
  const unsigned char* At(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(pixels.data()) + (static_cast<size_t>(y) * width + x) * 3;
  }
};

std::optional<Decoded> DecodeWithDjpeg(const JpegImage& jpeg) {
  ZqTestTempFolder folder;
  const auto in = folder.Path() / "thumb.jpeg";
  const auto out = folder.Path() / "thumb.ppm";
  ZqTestTempFolder::WriteFile(in, std::string(static_cast<const char*>(jpeg.data->Data()), jpeg.data->Size()));
  if (zqtest::Run("djpeg -pnm -outfile " + zqtest::Quoted(out.string()) + " " + zqtest::Quoted(in.string())).exitCode !=
      0) {
    return std::nullopt;
  }
  std::ifstream file(out, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  Decoded decoded;
  file >> magic >> decoded.width >> decoded.height >> maxValue;
  file.get();
  decoded.pixels.assign(std::istreambuf_iterator<char>(file), {});
  if (magic != "P6" || decoded.pixels.size() != static_cast<size_t>(decoded.width) * decoded.height * 3) {
    return std::nullopt;
  }
  return decoded;
}

TEST(MediaFileThumbnailGenerator, MakesAJpegThatDjpegDecodesAtTheAskedSize) {
  if (!zqtest::HasTool("djpeg")) GTEST_SKIP() << "djpeg (Debian package libjpeg-turbo-progs) is not installed";
  auto recording = VideoRecording("MicrophoneArray", 1, 10, 20);
  recording->SetStreamData({0, 1}, SplitPictureJpeg(320, 240));
  const auto thumbnail = MediaFileThumbnailGenerator::GenerateThumbnail(recording, 640, 480, 0.0);
  ASSERT_TRUE(thumbnail);
  const auto decoded = DecodeWithDjpeg(*thumbnail);
  ASSERT_TRUE(decoded) << "djpeg refused the thumbnail";
  EXPECT_EQ(decoded->width, 640);
  EXPECT_EQ(decoded->height, 480);
  // Zoom 1.5 keeps the centre: both halves still show, split in the middle.
  EXPECT_GT(decoded->At(100, 240)[0], 150);
  EXPECT_LT(decoded->At(100, 240)[2], 90);
  EXPECT_GT(decoded->At(540, 240)[2], 150);
  EXPECT_LT(decoded->At(540, 240)[0], 90);
}

TEST(MediaFileThumbnailGenerator, TakesTheFrameOfStreamZeroOfAnExternalVideoFeed) {
  auto recording = VideoRecording("ExternalVideoFeed", 0, 10, 20);
  recording->SetStreamData({0, 0}, SplitPictureJpeg(64, 48));
  EXPECT_TRUE(MediaFileThumbnailGenerator::GenerateThumbnail(recording, 64, 48, 0.0));
}

TEST(MediaFileThumbnailGenerator, StartsReadingAtTheFractionOfTheLength) {
  auto recording = VideoRecording("MicrophoneArray", 1, 10, 30);
  recording->SetStreamData({0, 1}, SplitPictureJpeg(64, 48));
  ASSERT_TRUE(MediaFileThumbnailGenerator::GenerateThumbnail(recording, 32, 24, 0.5));
  // The frame read was the one at 20 s; the next block is the audio block at 21 s.
  EXPECT_EQ(recording->GetCurrentTimestamp(), ZqTimestamp(21 * kThumbSecond));
}

TEST(MediaFileThumbnailGenerator, GivesNothingWithoutVideoBlocksOrDecodableFrames) {
  {
    auto recording = VideoRecording("MicrophoneArray", 1, 10, 20);
    recording->SetStreamData({0, 1}, SplitPictureJpeg(64, 48));
    ZqLogCapture log;
    EXPECT_FALSE(MediaFileThumbnailGenerator::GenerateThumbnail(recording, 32, 24, 1.0));
    EXPECT_EQ(log.Count("No image blocks, aborting thumbnail creation"), 1u);
  }
  // Forty frames that are no JPEG: the generator gives up after 32 of them.
  auto recording = VideoRecording("MicrophoneArray", 1, 0, 40);
  EXPECT_FALSE(MediaFileThumbnailGenerator::GenerateThumbnail(recording, 32, 24, 0.0));
  EXPECT_EQ(recording->GetCurrentTimestamp(), ZqTimestamp(32 * kThumbSecond));
}

TEST(MediaFileThumbnailGenerator, GenericPicturesDecodeAtTheAskedSize) {
  if (!zqtest::HasTool("djpeg")) GTEST_SKIP() << "djpeg (Debian package libjpeg-turbo-progs) is not installed";
  const auto thumbnail =
      MediaFileThumbnailGenerator::GenericThumbnailForSourceType(ZqSourceType::EncryptedFile, 640, 480);
  ASSERT_TRUE(thumbnail);
  const auto decoded = DecodeWithDjpeg(*thumbnail);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 640);
  EXPECT_EQ(decoded->height, 480);
}

}  // namespace
