/*
 * Checks the RGB image buffer and the conversion of packed 10-bit mosaic frames into it.
 * Constructor and copy tests cover the row layout and the ownership of the bytes. Conversion tests
 * write samples as 16-bit values, pack them through a shared helper, convert them and look up
 * single pixels in the result. Expected colours come from hand-worked numbers for simple frames
 * and, for random ones, from a plain per-pixel calculation that has to match the converter bit for
 * bit.
 */
#include "support/ZqErrorText.h"
#include "support/ZqRaw10Packing.h"

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqRawImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace raw_rgb_image_test {

namespace {

// The samples go row by row, width * height of them. The widths used here are multiples of four,
// so a row fills whole five-byte groups.
std::unique_ptr<RawRgbImage> Demosaic(const std::vector<uint16_t>& samples, unsigned long width, unsigned long height) {
  return ZqRawImage(ZqRawImage::Raw10, width, height, zqtest::PackRaw10(samples)).GetAsRawRgbImage();
}

const uint8_t* PixelAt(const RawRgbImage& image, long x, long y) {
  return image.Data() + y * image.rowStride + x * image.pixelSize;
}

TEST(RawRgbImageTest, SizeOnlyConstructorMakesRgbaRows) {
  const RawRgbImage image(RawRgbImage::Size{640, 480});
  EXPECT_EQ(image.pixelSize, 4);
  EXPECT_EQ(image.rowStride, 2560);
  EXPECT_EQ(image.SizeInBytes(), 1228800u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image.Data()) % 32, 0u);

  // Five pixels of 3 bytes need 15 bytes, so a stride of 16 leaves one byte of padding per row.
  // The size counts that padding: 16 * 3 = 48, not 45.
  const RawRgbImage padded(RawRgbImage::Size{5, 3}, 3, 16);
  EXPECT_EQ(padded.SizeInBytes(), 48u);
}

TEST(RawRgbImageTest, CopiesOwnTheirBytes) {
  RawRgbImage original(RawRgbImage::Size{4, 2}, 3, 12);
  std::memset(original.Data(), 7, original.SizeInBytes());
  const RawRgbImage copy(original);
  // Starts with another size, pixel size and stride, so the assignment has to replace the layout
  // as well as the bytes.
  RawRgbImage assigned(RawRgbImage::Size{1, 1});
  assigned = original;
  // Overwrites the source after both copies were made; a copy sharing its buffer would now read 9
  // instead of 7.
  std::memset(original.Data(), 9, original.SizeInBytes());
  for (const RawRgbImage* image : {&copy, static_cast<const RawRgbImage*>(&assigned)}) {
    EXPECT_EQ(image->pixelSize, 3);
    EXPECT_EQ(image->rowStride, 12);
    EXPECT_EQ(image->size.width, 4);
    ASSERT_EQ(image->SizeInBytes(), 24u);
    EXPECT_TRUE(std::all_of(image->Data(), image->Data() + 24, [](uint8_t b) { return b == 7; }));
  }
}

TEST(ZqRawImageTest, UnpacksTheLowBitsOfEachPixel) {
  // 0xFF,0x00,0x80,0x01,0xE4 gives 1020, 1, 514, 7; a uniform frame shows each sample / 4.
  const uint8_t group[5] = {0xFF, 0x00, 0x80, 0x01, 0xE4};
  // The fifth byte holds the low two bits of the four samples, the first sample lowest: 0xE4 is 11
  // 10 01 00, which gives 0, 1, 2, 3. So the third sample is 0x80 * 4 + 2 = 514.
  const std::vector<uint16_t> expected = {1020, 1, 514, 7};
  EXPECT_EQ(std::memcmp(zqtest::PackRaw10(expected)->Data(), group, 5), 0);
  for (uint16_t sample : expected) {
    const auto image = Demosaic(std::vector<uint16_t>(16, sample), 4, 4);
    EXPECT_EQ(PixelAt(*image, 0, 0)[1], sample / 4);
  }
}

// The weights of each estimate add up to its divisor over four (8 with a shift of 5, 16 with a
// shift of 6), so a flat frame gives value / 4 in the interpolated channels too, and at the
// mirrored borders.
TEST(ZqRawImageTest, UniformFrameGivesAQuarterEverywhere) {
  for (uint16_t value : {0, 1, 4, 400, 511, 1023}) {
    const unsigned long width = 12, height = 8;
    const auto image = Demosaic(std::vector<uint16_t>(width * height, value), width, height);
    ASSERT_EQ(image->pixelSize, 3);
    ASSERT_EQ(image->rowStride, 36);
    for (long y = 0; y < long(height); ++y) {
      for (long x = 0; x < long(width); ++x) {
        for (int channel = 0; channel < 3; ++channel) {
          ASSERT_EQ(PixelAt(*image, x, y)[channel], value / 4) << value << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(ZqRawImageTest, NegativeEstimatesClampToZero) {
  const long width = 8, height = 8;
  std::vector<uint16_t> samples(width * height, 0);
  samples[4 * width + 4] = 1023;  // a green pixel (even row, even column)
  const auto image = Demosaic(samples, width, height);
  EXPECT_EQ(PixelAt(*image, 4, 4)[1], 255);
  // Pixels two away see -1 or -2 times the bright sample in their estimates.
  EXPECT_EQ(PixelAt(*image, 6, 4)[0], 0);  // horizontal estimate, -2 W2
  // The sum here is -2 * 1023 = -2046, and shifted by 6 it is -32. Stored in a byte without
  // clamping, that would wrap to 224, a bright pixel instead of a dark one.
  EXPECT_EQ(PixelAt(*image, 4, 6)[2], 0);  // vertical estimate, -2 N2
  EXPECT_EQ(PixelAt(*image, 5, 5)[0], 0);  // diagonal green: -2 D in both estimates
  EXPECT_EQ(PixelAt(*image, 5, 5)[2], 0);
  EXPECT_EQ(PixelAt(*image, 5, 4)[1], 63);  // red beside it: (2 * 1023) >> 5
}

// The estimates written out per pixel, with the mirrored border, to check the fast path.
void ReferencePixel(const std::vector<uint16_t>& s, long w, long h, long x, long y, uint8_t rgb[3]) {
  // A neighbour outside the frame is taken from the opposite side of the pixel: at x = 0 an offset
  // of -2 reads column 2. Mirroring about the pixel keeps the parity of row and column, so the
  // replacement has the same mosaic colour.
  const auto at = [&](long dx, long dy) -> int {
    long sx = x + dx, sy = y + dy;
    if (sx < 0 || sx >= w) sx = x - dx;
    if (sy < 0 || sy >= h) sy = y - dy;
    return s[sy * w + sx];
  };
  const auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  const int c = at(0, 0);
  const int n1 = at(0, -1), s1 = at(0, 1), w1 = at(-1, 0), e1 = at(1, 0);
  const int n2 = at(0, -2), s2 = at(0, 2), w2 = at(-2, 0), e2 = at(2, 0);
  const int d = at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1);
  const int r2 = n2 + s2 + w2 + e2;
  const uint8_t own = clamp(c >> 2);
  const uint8_t green = clamp((4 * c + 2 * (n1 + s1 + w1 + e1) - r2) >> 5);
  const uint8_t opposite = clamp((12 * c + 4 * d - 3 * r2) >> 6);
  const uint8_t horizontal = clamp((10 * c + 8 * (w1 + e1) + n2 + s2 - 2 * d - 2 * (w2 + e2)) >> 6);
  const uint8_t vertical = clamp((10 * c + 8 * (n1 + s1) + w2 + e2 - 2 * d - 2 * (n2 + s2)) >> 6);
  // Even rows alternate green and red, odd rows blue and green. On green pixels the red and blue
  // estimates swap between the two rows, because red lies beside green in even rows and above and
  // below it in odd ones.
  const bool oddRow = y & 1, oddColumn = x & 1;
  if (!oddRow && !oddColumn) {
    rgb[0] = horizontal, rgb[1] = own, rgb[2] = vertical;
  } else if (!oddRow) {
    rgb[0] = own, rgb[1] = green, rgb[2] = opposite;
  } else if (!oddColumn) {
    rgb[0] = opposite, rgb[1] = green, rgb[2] = own;
  } else {
    rgb[0] = vertical, rgb[1] = own, rgb[2] = horizontal;
  }
}

TEST(ZqRawImageTest, EveryPixelFollowsItsPlaceInTheMosaic) {
  for (const auto& [width, height] : {std::pair<long, long>{4, 4}, {8, 6}, {20, 9}}) {
    // A seed fixed by the frame size repeats the same samples on each run, so a failing position
    // can be reproduced.
    std::mt19937 random(static_cast<unsigned>(width * 100 + height));
    std::vector<uint16_t> samples(width * height);
    for (auto& sample : samples) sample = static_cast<uint16_t>(random() % 1024);
    const auto image = Demosaic(samples, width, height);
    for (long y = 0; y < height; ++y) {
      for (long x = 0; x < width; ++x) {
        uint8_t expected[3];
        ReferencePixel(samples, width, height, x, y, expected);
        ASSERT_EQ(std::memcmp(PixelAt(*image, x, y), expected, 3), 0)
            << width << "x" << height << " at " << x << "," << y;
      }
    }
  }
}

TEST(ZqRawImageTest, RefusesUnknownFormat) {
  // 20 bytes are just what 4 x 4 packed samples take (16 * 10 / 8), so the size of the data gives
  // no cause for refusal. The constructor stands outside the checked call: the error is expected
  // from the conversion.
  const ZqRawImage raw(static_cast<ZqRawImage::Format>(1), 4, 4, ZqHeapDataBlock::Create(20));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { raw.GetAsRawRgbImage(); }), "Unknown format");
}

}  // namespace

}  // namespace raw_rgb_image_test
