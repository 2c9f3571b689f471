/*
 * Checks JpegCodec with generated pictures, hand-built headers and the command line programs djpeg
 * and cjpeg. Round trips encode a picture, decode it and bound the largest channel error through
 * WorstDifference, because JPEG loses detail and exact pixels cannot be expected. The tool tests
 * hand our files to djpeg, whose output ReadPpm turns back into an image, or decode files made by
 * cjpeg. The size tests depend on the limit held by ZqPictureSizeLimit: one needs its default and
 * another lowers it through scoped objects, so a changed limit must not outlive its scope.
 */
#include "codec/CodecTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTools.h"

#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/ZqPictureSizeLimit.h>
#include <zqf/image/YUVImage.h>

#include <gtest/gtest.h>

#include <boost/numeric/conversion/cast.hpp>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace jpeg_codec_test {

using namespace codec_test;

namespace {

// Returns the largest absolute difference of a colour channel, not an average, so a single bad
// pixel shows. Each image is walked with its own stride and pixel size, which lets RGB be compared
// with RGBA; a fourth byte is ignored. The loops follow the size of a, so b must be at least as
// large.
int WorstDifference(const RawRgbImage& a, const RawRgbImage& b) {
  int worst = 0;
  for (int y = 0; y < a.size.height; ++y) {
    for (int x = 0; x < a.size.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int da = a.Data()[y * a.rowStride + x * a.pixelSize + c];
        const int db = b.Data()[y * b.rowStride + x * b.pixelSize + c];
        worst = std::max(worst, std::abs(da - db));
      }
    }
  }
  return worst;
}

// Reads a binary PPM that djpeg wrote.
std::shared_ptr<RawRgbImage> ReadPpm(const std::string& text) {
  int width = 0, height = 0, maximum = 0, consumed = 0;
  // %n stores the offset reached but does not count as a conversion, hence 3 and not 4. A space in
  // the format also matches the line breaks djpeg writes.
  if (std::sscanf(text.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &consumed) != 3) return nullptr;
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  // One whitespace byte separates the header from the pixels. For "P6 320 240 255" consumed is 14,
  // the line break sits at offset 14 and the pixels start at 15.
  const size_t start = static_cast<size_t>(consumed) + 1;
  if (text.size() < start + image->SizeInBytes()) return nullptr;
  std::memcpy(image->Data(), text.data() + start, image->SizeInBytes());
  return image;
}

// The markers up to the first scan of a 4:2:0 baseline JPEG claiming the size, with no tables
// and no data: enough for the header, never for pixels.
std::string JpegHeaderOnly(uint16_t width, uint16_t height) {
  // JPEG stores sizes with the high byte first: 65500 is 0xFFDC and becomes FF DC.
  const auto high = [](uint16_t value) { return static_cast<char>(value >> 8); };
  const auto low = [](uint16_t value) { return static_cast<char>(value & 0xFF); };
  // The frame header holds the height before the width. The explicit lengths are needed because
  // the literals contain zero bytes, at which a plain conversion from a C string would stop.
  return std::string("\xFF\xD8\xFF\xC0\x00\x11\x08", 7) + high(height) + low(height) + high(width) + low(width) +
         std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10) +
         std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00\xFF\xD9", 16);
}

// The file has no tables and no scan data, so a decoder that went on to the pixels would fail with
// some other message. Matching the exact text shows that the size from the header alone caused the
// refusal.
TEST(JpegCodecTest, RefusesPicturesAboveThePixelLimitBeforeAllocating) {
  ASSERT_EQ(ZqPictureSizeLimit::MaxPixels(), 64u * 1024 * 1024);
  const auto huge = BlockOf(JpegHeaderOnly(65500, 65500));
  const auto size = JpegCodec::SizeOf(JpegImage{huge});  // reading the header alone stays allowed
  EXPECT_EQ(size.width, 65500u);
  EXPECT_EQ(size.height, 65500u);
  const std::string error = "JpegCodec: a picture of 65500 x 65500 pixels exceeds the limit of 67108864 pixels";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { JpegCodec::DecodeJpegToYUV(huge); }), error);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { JpegCodec::DecodeJpegToRaw(huge); }), error);
  // The target of 8 x 8 is tiny, so it is the source picture that breaks the limit here.
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { JpegCodec::Resize(JpegImage{huge}, ZqSize2<unsigned long>(8, 8), 0.9f); }),
      error);
  EXPECT_EQ(ZqErrorKindText([&] { JpegCodec::DecodeJpegToYUV(huge); }), "InvalidInput");
  // 8193 x 8192 is 67117056, just one column of 8192 pixels above the limit.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { JpegCodec::DecodeJpegToYUV(BlockOf(JpegHeaderOnly(8193, 8192))); }),
            "JpegCodec: a picture of 8193 x 8192 pixels exceeds the limit of 67108864 pixels");
}

TEST(JpegCodecTest, PixelLimitIsInclusiveAndCoversResize) {
  const auto jpeg = JpegCodec::EncodeRawToJpeg(Picture(64, 48), 0.9f);
  {
    // 64 x 48 is 3072, exactly the limit, and must still pass. The block ends this scope before
    // the next limit is set.
    ZqPictureSizeLimit::Scoped limit(64 * 48);
    EXPECT_TRUE(JpegCodec::DecodeJpegToYUV(jpeg));
    EXPECT_TRUE(JpegCodec::Resize(JpegImage{jpeg}, ZqSize2<unsigned long>(32, 24), 0.9f));
  }
  ZqPictureSizeLimit::Scoped limit(64 * 48 - 1);
  const std::string error = "JpegCodec: a picture of 64 x 48 pixels exceeds the limit of 3071 pixels";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { JpegCodec::DecodeJpegToYUV(jpeg); }), error);
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { JpegCodec::Resize(JpegImage{jpeg}, ZqSize2<unsigned long>(32, 24), 0.9f); }),
            error);
  // Here the source is small (16 x 16, then 8 x 8) and the target of 64 x 64, 4096 pixels, is too
  // large. Resize therefore has to check both ends.
  const auto small = JpegCodec::Resize(JpegImage{JpegCodec::EncodeRawToJpeg(Picture(16, 16), 0.9f)},
                                       ZqSize2<unsigned long>(8, 8), 0.9f);
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { JpegCodec::Resize(JpegImage{small}, ZqSize2<unsigned long>(64, 64), 0.9f); }),
            "JpegCodec: a picture of 64 x 64 pixels exceeds the limit of 3071 pixels");
}

TEST(JpegCodecTest, QualityIsRoundedAndClampedToOneToHundred) {
  const auto yuv = YUVImage::CreateFromRgb(Picture(64, 48), YUVImage::YUV_420);
  // Comparing whole files works because equal settings give equal bytes; two qualities that end up
  // as the same integer cannot be told apart.
  const auto encode = [&](float quality) { return BytesOf(*JpegCodec::EncodeYUVToJpeg(yuv, quality)); };
  // 0.904 becomes 90.4 and rounds to 90, like 0.9, while 0.91 gives 91.
  EXPECT_EQ(encode(0.9f), encode(0.904f));
  EXPECT_NE(encode(0.9f), encode(0.91f));
  // 0 and -300 are both raised to 1, the value 0.01 gives directly; 200 is lowered to 100.
  EXPECT_EQ(encode(0.0f), encode(-3.0f));
  EXPECT_EQ(encode(0.0f), encode(0.01f));
  EXPECT_EQ(encode(2.0f), encode(1.0f));
  // 3e7 times 100 is 3e9, beyond the 2147483647 of a 32-bit int. The conversion throws before
  // clamping could pull the value back into range.
  EXPECT_THROW(encode(3e7f), boost::numeric::positive_overflow);
  EXPECT_THROW(encode(-3e7f), boost::numeric::negative_overflow);
}

TEST(JpegCodecTest, RoundTripsRgbThroughYuv420) {
  for (int pixelSize : {3, 4}) {
    const auto rgb = Picture(640, 480, pixelSize);
    const auto jpeg = JpegCodec::EncodeRawToJpeg(rgb, 0.95f);
    const auto size = JpegCodec::SizeOf(JpegImage{jpeg});
    EXPECT_EQ(size.width, 640u);
    EXPECT_EQ(size.height, 480u);
    EXPECT_EQ(JpegCodec::DecodeJpegToYUV(jpeg)->GetSubsampling(), YUVImage::YUV_420);
    // Decoding gives three bytes a pixel even when the source had four, so a row takes 640 x 3 =
    // 1920 bytes.
    const auto decoded = JpegCodec::DecodeJpegToRaw(jpeg);
    EXPECT_EQ(decoded->size.width, 640);
    EXPECT_EQ(decoded->pixelSize, 3);
    EXPECT_EQ(decoded->rowStride, 1920);
    EXPECT_LE(WorstDifference(*decoded, *rgb), 10);
  }
}

TEST(JpegCodecTest, DjpegDecodesWhatWeEncode) {
  ZQ_REQUIRE_TOOL("djpeg");
  ZqTestTempFolder folder;
  const auto rgb = Picture(320, 240);
  for (auto subsampling : {YUVImage::YUV_420, YUVImage::YUV_422}) {
    const auto jpeg = JpegCodec::EncodeYUVToJpeg(YUVImage::CreateFromRgb(rgb, subsampling), 0.9f);
    ZqTestTempFolder::WriteFile(folder / "ours.jpg", BytesOf(*jpeg));
    std::string ppm;
    ASSERT_EQ(RunTool("djpeg -ppm '" + (folder / "ours.jpg").string() + "'", &ppm), 0);
    const auto decoded = ReadPpm(ppm);
    // ReadPpm returns null for a bad header or too few bytes, so stop before the image is
    // dereferenced.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size.width, 320);
    EXPECT_EQ(decoded->size.height, 240);
    EXPECT_LE(WorstDifference(*decoded, *rgb), 12);
    // Both decoders read the same file, so the encoding loss cancels out and the bound can be much
    // tighter than the one against the source picture.
    EXPECT_LE(WorstDifference(*decoded, *JpegCodec::DecodeJpegToRaw(jpeg)), 2);
  }
}

TEST(JpegCodecTest, DecodesOnly420And422FromCjpeg) {
  ZQ_REQUIRE_TOOL("cjpeg");
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "in.ppm", Ppm(*Picture(96, 64)));
  const auto make = [&](const std::string& options) {
    std::string jpeg;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this lambda
    // returns a block.
    EXPECT_EQ(RunTool("cjpeg " + options + " '" + (folder / "in.ppm").string() + "'", &jpeg), 0);
    return BlockOf(jpeg);
  };
  // The sample option sets the luma factors: 2x1 halves chroma across (4:2:2), 2x2 halves it both
  // ways (4:2:0). Below, 1x1 leaves chroma at full size and greyscale has none; both are refused
  // with the same text.
  EXPECT_EQ(JpegCodec::DecodeJpegToYUV(make("-sample 2x1"))->GetSubsampling(), YUVImage::YUV_422);
  EXPECT_EQ(JpegCodec::DecodeJpegToYUV(make("-sample 2x2"))->GetSubsampling(), YUVImage::YUV_420);
  for (const char* options : {"-sample 1x1", "-grayscale"}) {
    const auto jpeg = make(options);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { JpegCodec::DecodeJpegToRaw(jpeg); }),
              "Unsupported chrominance subsampling.")
        << options;
  }
}

TEST(JpegCodecTest, RefusesDataThatIsNoJpeg) {
  const auto notJpeg = BlockOf(std::string(100, 'x'));
  EXPECT_THROW(JpegCodec::DecodeJpegToYUV(notJpeg), std::runtime_error);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { JpegCodec::SizeOf(JpegImage{notJpeg}); }),
            "Failed to decode JPEG header");
}

TEST(JpegCodecTest, DataThatIsNoJpegIsInvalidInput) {
  const auto notJpeg = BlockOf(std::string(100, 'x'));
  EXPECT_EQ(ZqErrorKindText([&] { JpegCodec::DecodeJpegToYUV(notJpeg); }), "InvalidInput");
  EXPECT_EQ(ZqErrorKindText([&] { JpegCodec::SizeOf(JpegImage{notJpeg}); }), "InvalidInput");
}

TEST(JpegCodecTest, ResizesAtAScalingFactor) {
  const auto jpeg = JpegCodec::EncodeRawToJpeg(Picture(1280, 720), 0.9f);
  // 1280 x 720 to 640 x 360 is exactly one half, so the result fills the target without a border.
  // The bound of 16 leaves room for two lossy encodings.
  const auto small = JpegCodec::Resize(JpegImage{jpeg}, ZqSize2<unsigned long>(640, 360), 0.9f);
  const auto size = JpegCodec::SizeOf(JpegImage{small});
  EXPECT_EQ(size.width, 640u);
  EXPECT_EQ(size.height, 360u);
  EXPECT_EQ(JpegCodec::DecodeJpegToYUV(small)->GetSubsampling(), YUVImage::YUV_420);
  EXPECT_LE(WorstDifference(*JpegCodec::DecodeJpegToRaw(small), *Picture(640, 360)), 16);
  // 1ul << 31 is 2147483648, one more than a 32-bit int can hold.
  EXPECT_THROW(JpegCodec::Resize(JpegImage{jpeg}, ZqSize2<unsigned long>(1ul << 31, 2), 0.9f),
               boost::numeric::positive_overflow);
}

TEST(JpegCodecTest, ResizeToAnInexactSizeKeepsThePictureTopLeft) {
  const auto jpeg = JpegCodec::EncodeRawToJpeg(Picture(64, 64), 0.9f);
  // 3/4 gives 48 x 48 inside the 50 x 50 asked for; the rest stays black.
  const auto resized =
      JpegCodec::DecodeJpegToRaw(JpegCodec::Resize(JpegImage{jpeg}, ZqSize2<unsigned long>(50, 50), 1.0f));
  // Pixel (49, 49) lies outside the 48 x 48 picture. Its three channels may add up to 12 instead
  // of 0 because the border has been through JPEG as well.
  const uint8_t* corner = resized->Data() + 49 * resized->rowStride + 49 * 3;
  EXPECT_LE(corner[0] + corner[1] + corner[2], 12);
  // Pixel (16, 16) lies inside the scaled picture, so a clearly non-black green shows that the
  // picture sits at the top left.
  const uint8_t* inside = resized->Data() + 16 * resized->rowStride + 16 * 3;
  EXPECT_GT(inside[1], 80);
}

}  // namespace

}  // namespace jpeg_codec_test
