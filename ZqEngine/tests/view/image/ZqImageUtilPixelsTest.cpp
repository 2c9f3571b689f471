/*
 * Checks the pixel operations of the image utilities byte by byte on small solid, counted or noise
 * images. Expected values come from arithmetic in the tests or, for plain bilinear resizing, from
 * Python's OpenCV run on the same source. Several sources have padded rows, so code that takes the
 * width for the row stride shows up as wrong pixels.
 */
#include <core/view/image/ZqImageUtil.h>

#include <zqf/image/RawRgbImage.h>

#include "image/ZqOpenCVReference.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using zqtest::NoiseImage;
using zqtest::PackedPixels;

// Copies the image, so later changes to the original don't reach the shared one.
std::shared_ptr<RawRgbImage> Shared(const RawRgbImage& image) { return std::make_shared<RawRgbImage>(image); }

// Fills whole rows with one value. The letterbox test uses 200, so that any zero byte must come
// from a bar.
RawRgbImage Solid(int width, int height, int pixelSize, uint8_t value) {
  RawRgbImage image(RawRgbImage::Size{width, height}, pixelSize, width * pixelSize);
  std::memset(image.Data(), value, image.SizeInBytes());
  return image;
}

// Whether every byte of the rows from `top` to `bottom` and the columns from `left` to `right`
// (both ends included) is zero, or none is.
bool AllZero(const RawRgbImage& image, int left, int top, int right, int bottom, bool zero = true) {
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      for (int c = 0; c < image.pixelSize; ++c) {
        if ((image.Data()[y * image.rowStride + x * image.pixelSize + c] == 0) != zero) return false;
      }
    }
  }
  return true;
}

TEST(ZqImageUtilPixels, DropsTheFourthChannel) {
  const RawRgbImage source = NoiseImage(5, 3, 4, 20, 9);
  const auto result = ZqImageUtil::RGBA2RGB(Shared(source));
  ASSERT_EQ(result->pixelSize, 3);
  EXPECT_EQ(result->rowStride, 15);
  // One index covers the 15 pixels: 7 is row 1, column 2, at byte 28 of the source (stride 20) and
  // byte 21 of the result (stride 15).
  for (int i = 0; i < 15; ++i) {
    const uint8_t* in = source.Data() + (i / 5) * 20 + (i % 5) * 4;
    const uint8_t* out = result->Data() + (i / 5) * 15 + (i % 5) * 3;
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(in, in + 3)) << i;
  }
}

TEST(ZqImageUtilPixels, LetterboxesIntoTheCentreWithBlackBars) {
  struct Case {
    const char* name;
    int sourceWidth;
    int sourceHeight;
    int pixelSize;
    int width;
    int height;
    int left, top, right, bottom;  // the picture, both ends included
  };
  // The picture keeps its proportions and the leftover is halved, rounding down on the left or
  // top. 640 x 480 into 320 x 320 gives 320 x 240 with bars of 40. 100 x 100 into 301 x 200 leaves
  // 101 columns, 50 left and 51 right. 120 x 480 into 100 x 100 gives 25 columns, 37 to 61, with
  // 38 to their right.
  const std::vector<Case> cases = {
      // Width limits: 240 rows of picture from row 40.
      {"wide source, 3 channels", 640, 480, 3, 320, 320, 0, 40, 319, 279},
      {"wide source, 4 channels", 640, 480, 4, 320, 320, 0, 40, 319, 279},
      // Height limits: 200 columns from column 50; the odd leftover goes right.
      {"tall target, 3 channels", 100, 100, 3, 301, 200, 50, 0, 249, 199},
      {"tall source, 4 channels", 120, 480, 4, 100, 100, 37, 0, 61, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawRgbImage source = Solid(c.sourceWidth, c.sourceHeight, c.pixelSize, 200);
    const auto result = ZqImageUtil::ResizeBilinear(source, c.width, c.height, true);
    ASSERT_EQ(result->size.width, c.width);
    ASSERT_EQ(result->size.height, c.height);
    EXPECT_EQ(result->pixelSize, c.pixelSize);
    EXPECT_EQ(result->rowStride, c.width * c.pixelSize);
    EXPECT_TRUE(AllZero(*result, c.left, c.top, c.right, c.bottom, false)) << "the picture";
    if (c.top > 0) {
      EXPECT_TRUE(AllZero(*result, 0, 0, c.width - 1, c.top - 1)) << "the upper bar";
    }
    if (c.bottom < c.height - 1) {
      EXPECT_TRUE(AllZero(*result, 0, c.bottom + 1, c.width - 1, c.height - 1));
    }
    if (c.left > 0) {
      EXPECT_TRUE(AllZero(*result, 0, 0, c.left - 1, c.height - 1)) << "the left bar";
    }
    if (c.right < c.width - 1) {
      EXPECT_TRUE(AllZero(*result, c.right + 1, 0, c.width - 1, c.height - 1));
    }
  }
}

TEST(ZqImageUtilPixels, ResizesOnlyThreeAndFourChannels) {
  for (const int pixelSize : {1, 2}) {
    RawRgbImage source = Solid(4, 4, pixelSize, 1);
    EXPECT_EQ(
        ZqErrorText([&] { ZqImageUtil::ResizeBilinear(source, 2, 2, false); }),
        "ZqImageUtil::ResizeBilinear: Unsupported number of channels in source image: " + std::to_string(pixelSize));
  }
}

TEST(ZqImageUtilPixels, ResizesAsPythonsOpenCvDoes) {
  ZQ_REQUIRE_PYTHON_MODULE("cv2");
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  // Add only queues a job and returns its number; one Run then answers all of them. The resized
  // pixels are therefore kept in results until the end.
  zqtest::OpenCvReferenceBatch reference;
  struct Result {
    std::string name;
    std::string pixels;
    size_t job;
  };
  std::vector<Result> results;
  for (const int pixelSize : {3, 4}) {
    // The stride has 12 bytes more than the pixels need, so reading the rows as if they were
    // packed would give a different picture.
    RawRgbImage source = NoiseImage(64, 48, pixelSize, 64 * pixelSize + 12, 3);
    // One size halves the picture, one enlarges it, and 50 x 50 changes its proportions, as no
    // bars are asked for.
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{32, 24}, {100, 75}, {50, 50}}) {
      const std::string size = std::to_string(width) + " " + std::to_string(height);
      results.push_back({size + " " + std::to_string(pixelSize),
                         PackedPixels(*ZqImageUtil::ResizeBilinear(source, width, height, false)),
                         reference.Add(source, "resize " + size)});
    }
    // The picture inside the bars is the whole source scaled to the rectangle: 50 x 38 rows
    // from row 6.
    const auto boxed = ZqImageUtil::ResizeBilinear(source, 50, 50, true);
    // 48 rows scaled by 50 / 64 are 37.5, rounded to 38, and (50 - 38) / 2 leaves 6 above. Sharing
    // the stride of the boxed image lets one memcpy take all the rows.
    RawRgbImage inside(RawRgbImage::Size{50, 38}, pixelSize, boxed->rowStride);
    std::memcpy(inside.Data(), boxed->Data() + 6 * boxed->rowStride, inside.SizeInBytes());
    results.push_back(
        {"inside the bars " + std::to_string(pixelSize), PackedPixels(inside), reference.Add(source, "resize 50 38")});
  }
  ASSERT_TRUE(reference.Run());
  for (const Result& result : results) {
    // Compared inside EXPECT_TRUE so that a failure prints the name and not thousands of raw
    // bytes.
    EXPECT_TRUE(result.pixels == reference.Result(result.job)) << result.name;
  }
}

TEST(ZqImageUtilPixels, MipMapLevelsHalveWithTruncatedMeans) {
  // The chain of a 1000 x 600 picture.
  const auto picture = std::make_shared<const RawRgbImage>(NoiseImage(1000, 600, 4, 4000, 21));
  // Each side is halved and rounded down: 125 gives 62, 75 gives 37.
  const std::vector<std::pair<int, int>> sizes = {{1000, 600}, {500, 300}, {250, 150}, {125, 75}, {62, 37},
                                                  {31, 18},    {15, 9},    {7, 4},     {3, 2},    {1, 1}};
  // Runs one level past the table: after 1 x 1 comes level 10, expected as an empty 0 x 0 image
  // and not as a null pointer.
  for (int level = 1; level < static_cast<int>(sizes.size()) + 1; ++level) {
    const auto result = ZqImageUtil::GenerateMipMapLevel(picture, level);
    const auto [width, height] = level < static_cast<int>(sizes.size()) ? sizes[level] : std::make_pair(0, 0);
    EXPECT_EQ(result->size.width, width) << level;
    EXPECT_EQ(result->size.height, height) << level;
    EXPECT_EQ(result->pixelSize, 3) << level;
    EXPECT_EQ(result->rowStride, width * 3) << level;
  }
  // Each level from the one above: every byte the truncated mean of its 2 x 2 block.
  const auto first = ZqImageUtil::GenerateMipMapLevel(picture, 1);
  const auto second = ZqImageUtil::GenerateMipMapLevel(picture, 2);
  // Level 2 is checked against level 1 and not against the picture, because truncating at each
  // level can give another value than one mean over 4 x 4 pixels.
  for (const auto& levels : {std::make_pair(picture, first), std::make_pair(first, second)}) {
    const RawRgbImage& source = *levels.first;
    const std::shared_ptr<const RawRgbImage>& result = levels.second;
    for (int i = 0; i < result->size.height; ++i) {
      for (int j = 0; j < result->size.width; ++j) {
        for (int c = 0; c < 3; ++c) {
          // Steps by the source's own pixel size, which is 4 for the picture and 3 for level 1;
          // the fourth channel is never read.
          const auto s = [&](int r, int k) {
            return unsigned(source.Data()[r * source.rowStride + k * source.pixelSize + c]);
          };
          // The shift drops the remainder: 1, 2, 2 and 2 add up to 7 and give 1, where rounding
          // would give 2.
          const unsigned mean =
              (s(2 * i, 2 * j) + s(2 * i, 2 * j + 1) + s(2 * i + 1, 2 * j) + s(2 * i + 1, 2 * j + 1)) >> 2;
          ASSERT_EQ(result->Data()[i * result->rowStride + j * 3 + c], mean) << i << "," << j << "," << c;
        }
      }
    }
  }
}

TEST(ZqImageUtilPixels, MipMapLevelsOfASmallPictureAndNoLevels) {
  // 5 x 3 with four channels: columns 0 to 3 of rows 0 and 1 make the 2 x 1 level.
  RawRgbImage small(RawRgbImage::Size{5, 3}, 4, 20);
  // The largest value is 59 * 4 + 1 = 237, so none wraps and each byte names its position.
  for (int i = 0; i < 60; ++i) small.Data()[i] = static_cast<uint8_t>(i * 4 + 1);
  const auto image = Shared(small);
  const auto one = ZqImageUtil::GenerateMipMapLevel(image, 1);
  // Column 4 and row 2 have no partner and are dropped. The second pixel's block starts 8 bytes
  // further on, so its means are 8 * 4 = 32 higher: 49 becomes 81.
  ASSERT_EQ(one->size.width, 2);
  ASSERT_EQ(one->size.height, 1);
  // Bytes c, c + 4, c + 20 and c + 24 of the block: (4c + 1 + 4c + 17 + 4c + 81 + 4c + 97) / 4.
  EXPECT_EQ(std::vector<uint8_t>(one->Data(), one->Data() + 6), (std::vector<uint8_t>{49, 53, 57, 81, 85, 89}));
  // Halving the single row leaves a height of 0, and the result is an image without bytes.
  const auto two = ZqImageUtil::GenerateMipMapLevel(image, 2);
  EXPECT_EQ(two->size.width, 1);
  EXPECT_EQ(two->size.height, 0);
  EXPECT_EQ(two->SizeInBytes(), 0u);
  // Level 0 and below hand back the very same image; the pointers are compared, so a copy would
  // fail.
  EXPECT_EQ(ZqImageUtil::GenerateMipMapLevel(image, 0), image);
  EXPECT_EQ(ZqImageUtil::GenerateMipMapLevel(image, -3), image);
  const std::shared_ptr<const RawRgbImage> constant = image;
  EXPECT_EQ(ZqImageUtil::GenerateMipMapLevel(constant, 0), constant);
}

TEST(ZqImageUtilPixels, FlipsTheRowsWholeWithTheirPadding) {
  struct Case {
    int height;
    std::vector<int> rowsAfter;  // which source row each row shows
  };
  // Odd heights are included because their middle row has no partner and must stay where it is.
  for (const Case& c : {Case{1, {0}}, Case{2, {1, 0}}, Case{3, {2, 1, 0}}, Case{4, {3, 2, 1, 0}}}) {
    // Three pixels take 9 of the 16 bytes in a row. The comparison covers all 16, so the padding
    // has to move with its row.
    const RawRgbImage source = NoiseImage(3, c.height, 3, 16, 4);
    RawRgbImage flipped = source;
    ZqImageUtil::FlipYAxis(flipped);
    for (int y = 0; y < c.height; ++y) {
      EXPECT_EQ(std::memcmp(flipped.Data() + y * 16, source.Data() + c.rowsAfter[y] * 16, 16), 0)
          << c.height << " rows, row " << y;
    }
  }
}

}  // namespace
