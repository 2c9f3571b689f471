/*
 * Checks planar YUV images: plane sizes, conversion from and to RGB, rendering of rectangles and
 * the change from 4:2:2 to 4:2:0. The tests build images either from an RGB picture, which the
 * image then keeps as its rendering, or from separate planes, which have to be decoded. That
 * difference matters for the rectangle tests: the reference rendering comes from a second image
 * over the same planes, so that the image under test still has to convert them. Larger cases use
 * repeatable noise or a full sweep of chroma pairs, and run under more than one set of processor
 * features.
 */
#include "support/ZqErrorText.h"

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace yuvimage_test {

namespace {

// Rows are tight, and each byte follows from its position and wraps at 256: pixel (1, 2), channel
// 1 holds 7 + 6 + 60 = 73. Neighbouring rows, columns and channels differ, so a swap or shift
// shows up. A pixel size of 2 is accepted here as well, which the refusal test below relies on.
std::shared_ptr<RawRgbImage> Gradient(int width, int height, int pixelSize) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, pixelSize, width * pixelSize);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image->Data() + y * image->rowStride + x * pixelSize;
      for (int c = 0; c < pixelSize; ++c) p[c] = static_cast<uint8_t>((x * 7 + y * 3 + c * 60) & 0xFF);
    }
  }
  return image;
}

std::shared_ptr<const ZqDataBlock> Filled(size_t size, uint8_t value) {
  auto block = ZqHeapDataBlock::Create(size);
  std::memset(block->Data(), value, size);
  return block;
}

TEST(YUVImageTest, PlaneSizesFollowTheSubsampling) {
  struct Case {
    YUVImage::ChromaSubsampling subsampling;
    size_t width, height, lumaWidth, lumaHeight, chromaWidth, chromaHeight;
  };
  // Subsampled directions are rounded up to even before they are halved. For 3 x 3, 4:2:0 pads
  // both directions to 4 x 4 luma and 2 x 2 chroma, while 4:2:2 pads the width alone and keeps
  // three rows.
  const Case cases[] = {{YUVImage::YUV_420, 3, 3, 4, 4, 2, 2},
                        {YUVImage::YUV_422, 3, 3, 4, 3, 2, 3},
                        {YUVImage::YUV_420, 1280, 720, 1280, 720, 640, 360},
                        {YUVImage::YUV_422, 1, 1, 2, 1, 1, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(YUVImage::GetLumaWidthForSubsampling(c.subsampling, c.width), c.lumaWidth);
    EXPECT_EQ(YUVImage::GetLumaHeightForSubsampling(c.subsampling, c.height), c.lumaHeight);
    EXPECT_EQ(YUVImage::GetChromaWidthForSubsampling(c.subsampling, c.width), c.chromaWidth);
    EXPECT_EQ(YUVImage::GetChromaHeightForSubsampling(c.subsampling, c.height), c.chromaHeight);
  }
  const auto rgb = Gradient(3, 3, 3);
  const auto yuv = YUVImage::CreateFromRgb(rgb, YUVImage::YUV_420);
  EXPECT_EQ(yuv->GetY()->Size(), 16u);
  EXPECT_EQ(yuv->GetU()->Size(), 4u);
  EXPECT_EQ(YUVImage::CreateFromRgb(rgb, YUVImage::YUV_422)->GetV()->Size(), 6u);
}

TEST(YUVImageTest, PlaneSizesRefuseZero) {
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { YUVImage::GetLumaWidthForSubsampling(YUVImage::YUV_420, 0); }),
            "static size_t YUVImage::GetLumaWidthForSubsampling(ChromaSubsampling, size_t) Failed to determine "
            "luminance width (out of bounds).");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { YUVImage::GetLumaHeightForSubsampling(YUVImage::YUV_422, 0); }),
            "static size_t YUVImage::GetLumaHeightForSubsampling(ChromaSubsampling, size_t) Failed to determine "
            "luminance height (out of bounds).");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { YUVImage::GetChromaWidthForSubsampling(YUVImage::YUV_420, 0); }),
            "static size_t YUVImage::GetChromaWidthForSubsampling(ChromaSubsampling, size_t) Failed to determine "
            "chrominance width (out of bounds).");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { YUVImage::GetChromaHeightForSubsampling(YUVImage::YUV_420, 0); }),
            "static size_t YUVImage::GetChromaHeightForSubsampling(ChromaSubsampling, size_t) Failed to determine "
            "chrominance height (out of bounds).");
  // The value 2 is cast in to reach the branch for an unsupported subsampling.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { LocalToTjSubsampling(static_cast<YUVImage::ChromaSubsampling>(2)); }),
            "int LocalToTjSubsampling(const YUVImage::ChromaSubsampling) Unsupported chrominance subsampling.");
}

TEST(YUVImageTest, CreateChecksThePlanesInOrder) {
  // Exactly the sizes 8 x 8 needs in 4:2:0: 64 luma bytes and 4 * 4 = 16 for each chroma plane.
  const auto y = Filled(64, 16), u = Filled(16, 128), v = Filled(16, 128);
  const auto image = YUVImage::Create(y, u, v, 8, 8, YUVImage::YUV_420);
  // Compares pointers: the image shares the block it was given and does not copy it.
  EXPECT_EQ(image->GetY(), y);
  EXPECT_EQ(image->GetWidth(), 8u);
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { YUVImage::Create(y, u, v, 8, 8, static_cast<YUVImage::ChromaSubsampling>(2)); }),
            "YUVImage only supports 4:2:0 and 4:2:2 chrominance subsampling in the current implementation.");
  // Both are one byte too short. The first call below passes three short planes and must name Y,
  // the next has a good Y and must name U, which fixes the order of the checks.
  const auto short1 = Filled(63, 0), shortChroma = Filled(15, 0);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [&] { YUVImage::Create(short1, shortChroma, shortChroma, 8, 8, YUVImage::YUV_420); }),
            "YUVImage. Provided Y plane buffer is too small");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [&] { YUVImage::Create(y, shortChroma, shortChroma, 8, 8, YUVImage::YUV_420); }),
            "YUVImage. Provided U plane buffer is too small");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { YUVImage::Create(y, u, shortChroma, 8, 8, YUVImage::YUV_420); }),
            "YUVImage. Provided V plane buffer is too small");
  // Planes are read at their padded size: a 3 x 3 picture needs a 4 x 4 luma plane.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { YUVImage::Create(Filled(9, 0), u, v, 3, 3, YUVImage::YUV_420); }),
            "YUVImage. Provided Y plane buffer is too small");
}

TEST(YUVImageTest, ConvertsFromRgbAndKeepsTheSourceAsRendering) {
  for (int pixelSize : {3, 4}) {
    const auto rgb = Gradient(16, 8, pixelSize);
    const auto yuv = YUVImage::CreateFromRgb(rgb, YUVImage::YUV_420);
    // Compares pointers: the picture handed in is itself the rendering, with its own pixel size,
    // so an RGBA source comes back with 4 bytes per pixel.
    EXPECT_EQ(yuv->GetRgbImage(), rgb);
    EXPECT_EQ(yuv->GetRgbImage()->pixelSize, pixelSize);
  }
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { YUVImage(Gradient(4, 4, 2), YUVImage::YUV_420); }),
            "YUVImage::YUVImage(std::shared_ptr<const RawRgbImage>, ChromaSubsampling): Input samplestride does not "
            "match pixels size.");
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([] { YUVImage(Gradient(4, 4, 3), static_cast<YUVImage::ChromaSubsampling>(5)); }),
      "YUVImage only supports 4:2:0 and 4:2:2 chrominance subsampling in the current implementation.");
}

// A read-back's bottom row first gives the planes of the upright picture, odd sizes too; the
// read-back stays as it was and is not the rendering.
TEST(YUVImageTest, ConvertsBottomUpRgbAsTheUprightPicture) {
  struct Case {
    int width, height, pixelSize;
    YUVImage::ChromaSubsampling subsampling;
  };
  // The 7 x 5 cases need padding. In 4:2:0 the sixth luma row has to follow the upright picture's
  // last row, and chroma rows pair from its top. Turning over planes converted upside down would
  // put the padding at the top and pair the wrong rows.
  for (const Case& c : {Case{16, 8, 3, YUVImage::YUV_420}, Case{16, 8, 4, YUVImage::YUV_420},
                        Case{7, 5, 3, YUVImage::YUV_420}, Case{7, 5, 4, YUVImage::YUV_422}}) {
    const auto upright = Gradient(c.width, c.height, c.pixelSize);
    auto bottomUp = std::make_shared<RawRgbImage>(upright->size, c.pixelSize, upright->rowStride);
    for (int y = 0; y < c.height; ++y) {
      // Row 0 of the read-back is the last row of the upright picture; with five rows, row 1 comes
      // from row 3.
      std::memcpy(bottomUp->Data() + y * bottomUp->rowStride, upright->Data() + (c.height - 1 - y) * upright->rowStride,
                  static_cast<size_t>(upright->rowStride));
    }
    // A byte copy taken before the conversion, to show afterwards that the input was not turned
    // over in place.
    const std::string before(reinterpret_cast<const char*>(bottomUp->Data()), bottomUp->SizeInBytes());
    const auto expected = YUVImage::CreateFromRgb(upright, c.subsampling);
    const auto yuv = YUVImage::CreateFromBottomUpRgb(bottomUp, c.subsampling);
    const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height) + "/" + std::to_string(c.pixelSize);
    for (const auto& [plane, wanted] :
         {std::pair{yuv->GetY(), expected->GetY()}, std::pair{yuv->GetU(), expected->GetU()},
          std::pair{yuv->GetV(), expected->GetV()}}) {
      // Must stop the test on a mismatch, since the comparison after it reads plane->Size() bytes
      // from both planes.
      ASSERT_EQ(plane->Size(), wanted->Size()) << at;
      EXPECT_EQ(std::memcmp(plane->Data(), wanted->Data(), plane->Size()), 0) << at;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bottomUp->Data()), bottomUp->SizeInBytes()), before) << at;
    // The bottom-up buffer must not be handed out as the rendering, as callers of GetRgbImage
    // would then see the picture upside down.
    EXPECT_NE(yuv->GetRgbImage(), bottomUp) << at;
    EXPECT_EQ(yuv->GetRgbImage()->size.height, c.height) << at;
  }
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { YUVImage::CreateFromBottomUpRgb(nullptr, YUVImage::YUV_420); }),
            "YUVImage::YUVImage(std::shared_ptr<const RawRgbImage>, ChromaSubsampling): no image");
}

// With equal R, G and B, luma equals the grey value and both chroma planes are at the neutral 128.
// A conversion to the limited range would give about 16 + 200 * 219 / 255 = 188 instead of 200.
TEST(YUVImageTest, GreyStaysGreyThroughTheFullRangeConversion) {
  auto rgb = std::make_shared<RawRgbImage>(RawRgbImage::Size{8, 8}, 3, 24);
  std::memset(rgb->Data(), 200, rgb->SizeInBytes());
  const auto yuv = YUVImage::CreateFromRgb(rgb, YUVImage::YUV_422);
  EXPECT_EQ(static_cast<const uint8_t*>(yuv->GetY()->Data())[0], 200);  // JFIF: full range
  EXPECT_EQ(static_cast<const uint8_t*>(yuv->GetU()->Data())[0], 128);
  // Built anew from the planes, because the image made from RGB would just return its source and
  // decode nothing. Neutral chroma adds nothing to luma, so the round trip is exact.
  const auto decoded = YUVImage::Create(yuv->GetY(), yuv->GetU(), yuv->GetV(), 8, 8, YUVImage::YUV_422)->GetRgbImage();
  EXPECT_EQ(decoded->pixelSize, 3);
  EXPECT_EQ(decoded->rowStride, 24);
  EXPECT_EQ(std::memcmp(decoded->Data(), rgb->Data(), rgb->SizeInBytes()), 0);
}

TEST(YUVImageTest, RgbRenderingIsMadeOnceAndCloseToTheSource) {
  auto rgb = std::make_shared<RawRgbImage>(RawRgbImage::Size{32, 16}, 3, 96);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = rgb->Data() + y * 96 + x * 3;
      // Red and green change slowly and blue is constant, so averaging chroma over 2 x 2 pixels
      // loses little. Steeper steps would need a wider tolerance than the 8 below.
      p[0] = static_cast<uint8_t>(x * 4), p[1] = static_cast<uint8_t>(y * 8), p[2] = 128;
    }
  }
  const auto source = YUVImage::CreateFromRgb(rgb, YUVImage::YUV_420);
  const auto image = YUVImage::Create(source->GetY(), source->GetU(), source->GetV(), 32, 16, YUVImage::YUV_420);
  const auto rendering = image->GetRgbImage();
  // The same pointer on the second call shows that the decoded picture is kept and not made again.
  EXPECT_EQ(image->GetRgbImage(), rendering);
  int worst = 0;
  // Uses one byte offset for both pictures, which relies on the rendering having the same tight
  // rows of 32 * 3 = 96 bytes.
  for (uint64_t i = 0; i < rgb->SizeInBytes(); ++i)
    worst = std::max(worst, std::abs(rendering->Data()[i] - rgb->Data()[i]));
  EXPECT_LE(worst, 8);  // chroma of 2 x 2 blocks averaged
}

std::shared_ptr<const ZqDataBlock> Noise(size_t size, unsigned seed) {
  auto block = ZqHeapDataBlock::Create(size);
  auto* bytes = static_cast<uint8_t*>(block->Data());
  for (size_t i = 0; i < size; ++i) {
    // A linear congruential step; unsigned arithmetic wraps by definition, so a seed gives the
    // same bytes on each run. The byte is taken from bit 16 upwards because the lowest bits of
    // such a generator repeat after very few steps.
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return block;
}

// Renders the rectangle into a target filled with 7 and compares every pixel: those inside (cut
// to the image) with the whole rendering, the others untouched.
void ExpectRegionOfRendering(const YUVImage& image, const RawRgbImage& whole, int column, int row, int width,
                             int height) {
  SCOPED_TRACE(std::to_string(column) + "," + std::to_string(row) + " " + std::to_string(width) + "x" +
               std::to_string(height));
  const int w = static_cast<int>(image.GetWidth()), h = static_cast<int>(image.GetHeight());
  // Five spare bytes per row make the stride differ from width * 3, so a renderer that assumes
  // tight rows puts its pixels in the wrong place.
  RawRgbImage target(RawRgbImage::Size{w, h}, 3, w * 3 + 5);
  std::memset(target.Data(), 7, target.SizeInBytes());
  image.RenderRgbRegion(target, column, row, width, height);
  int wrong = 0, touched = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* got = target.Data() + y * target.rowStride + x * 3;
      const uint8_t* want = whole.Data() + y * whole.rowStride + x * whole.pixelSize;
      // Rendering may begin at the even corner at or before the requested one, so pixels between
      // the two are counted in neither total. For a region from (5, 3), column 4 and row 2 may be
      // written or left alone, but columns 0 to 3 and rows 0 and 1 must still hold 7.
      const bool inside = x >= column && x < column + width && y >= row && y < row + height;
      if (inside) {
        // Compares three bytes, so the reference may be RGBA as well. Mismatches are counted, so
        // that a bad region gives one failure with a number instead of one per pixel.
        wrong += std::memcmp(got, want, 3) != 0;
      } else if (x < (std::max(column, 0) & ~1) || x >= column + width || y < (std::max(row, 0) & ~1) ||
                 y >= row + height) {
        touched += got[0] != 7 || got[1] != 7 || got[2] != 7;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(touched, 0);
}

TEST(YUVImageTest, RendersARegionAsTheWholeRenderingHoldsIt) {
  for (const auto subsampling : {YUVImage::YUV_420, YUVImage::YUV_422}) {
    SCOPED_TRACE(subsampling == YUVImage::YUV_420 ? "4:2:0" : "4:2:2");
    // Odd in both directions: in 4:2:0 the planes are padded to 38 x 24 luma and 19 x 12 chroma,
    // and the last column and row use half a chroma sample.
    const int width = 37, height = 23;
    const size_t luma = YUVImage::GetLumaWidthForSubsampling(subsampling, width) *
                        YUVImage::GetLumaHeightForSubsampling(subsampling, height);
    const size_t chroma = YUVImage::GetChromaWidthForSubsampling(subsampling, width) *
                          YUVImage::GetChromaHeightForSubsampling(subsampling, height);
    const auto image = YUVImage::Create(Noise(luma, 1), Noise(chroma, 2), Noise(chroma, 3), width, height, subsampling);
    // Of another image over the same planes, so that the first keeps no rendering.
    const auto whole =
        YUVImage::Create(image->GetY(), image->GetU(), image->GetV(), width, height, subsampling)->GetRgbImage();
    ExpectRegionOfRendering(*image, *whole, 0, 0, width, height);
    ExpectRegionOfRendering(*image, *whole, 5, 3, 17, 11);   // odd corner and size
    ExpectRegionOfRendering(*image, *whole, 4, 2, 1, 1);     // one pixel
    // Cut to the 7 x 3 pixels that are left: 37 - 30 columns and 23 - 20 rows.
    ExpectRegionOfRendering(*image, *whole, 30, 20, 40, 9);  // past the right and the bottom
    // What remains is the 3 x 3 corner: -3 + 6 columns and -1 + 4 rows.
    ExpectRegionOfRendering(*image, *whole, -3, -1, 6, 4);   // before the left and the top
    ExpectRegionOfRendering(*image, *whole, 9, 9, 0, 5);     // empty
    // The region starts beyond the width of 37, so the whole target has to keep its 7s.
    ExpectRegionOfRendering(*image, *whole, 40, 0, 5, 5);    // outside
  }
}

// Every pair of chroma samples, each under 64 luma values of 4:2:0 (every fourth, starting in
// turn at 0 to 3, so that both ends of the range are met) or 32 of 4:2:2 (every eighth),
// converted a row at a time by each kernel the processor has, equals the library's conversion
// of the whole image.
TEST(YUVImageTest, RendersEveryChromaPairAsTheWholeRenderingWithEachKernel) {
  for (const auto subsampling : {YUVImage::YUV_420, YUVImage::YUV_422}) {
    SCOPED_TRACE(subsampling == YUVImage::YUV_420 ? "4:2:0" : "4:2:2");
    // 1024 x 1024 chroma samples: each pair 16 times, over 4 luma samples (4:2:0) or 2 (4:2:2).
    const int width = 2048, height = subsampling == YUVImage::YUV_420 ? 2048 : 1024;
    const int lumaPerSample = subsampling == YUVImage::YUV_420 ? 4 : 2;
    auto y = ZqHeapDataBlock::Create(static_cast<size_t>(width) * height);
    auto u = ZqHeapDataBlock::Create(1024 * 1024), v = ZqHeapDataBlock::Create(1024 * 1024);
    auto* luma = static_cast<uint8_t*>(y->Data());
    for (int row = 0; row < 1024; ++row) {
      for (int column = 0; column < 1024; ++column) {
        const int sample = row * 1024 + column;
        // The low byte of the pair is U and the high byte V. Sample 66051 is in repeat 1 with pair
        // 515 = 2 * 256 + 3, so U is 3 and V is 2.
        const int pair = sample % 65536, repeat = sample / 65536;
        static_cast<uint8_t*>(u->Data())[sample] = static_cast<uint8_t>(pair & 0xFF);
        static_cast<uint8_t*>(v->Data())[sample] = static_cast<uint8_t>(pair >> 8);
        for (int at = 0; at < lumaPerSample; ++at) {
          // In 4:2:0 the four luma samples form a 2 x 2 block: at = 3 is the lower right one. In
          // 4:2:2 the two samples lie side by side in the chroma sample's own row.
          const int lumaRow = lumaPerSample == 4 ? 2 * row + at / 2 : row;
          const int lumaColumn = 2 * column + at % 2;
          const int step = 256 / (16 * lumaPerSample);
          // Repeat and position choose the step, and the pair shifts the start within it. The
          // largest value is (15 * 4 + 3) * 4 + 3 = 255 in 4:2:0 and (15 * 2 + 1) * 8 + 7 = 255 in
          // 4:2:2, so the cast to a byte cuts nothing off.
          const int value = (repeat * lumaPerSample + at) * step + pair % step;
          luma[lumaRow * width + lumaColumn] = static_cast<uint8_t>(value);
        }
      }
    }
    const auto whole = YUVImage::Create(y, u, v, width, height, subsampling)->GetRgbImage();
    CpuFeatures portable;
    // The list is built before the loop body runs, so the detection is not affected by an
    // override. Where AVX2 is not detected, the second pass is labelled portable too.
    for (const CpuFeatures& features : {portable, DetectCpuFeatures()}) {
      SCOPED_TRACE(features.avx2 ? "AVX2" : "portable");
      const ZqScopedCpuFeaturesOverride scoped(features);
      RawRgbImage target(RawRgbImage::Size{width, height}, 3, width * 3);
      // A new image for each pass, with no rendering kept from before, so that the pixels really
      // come from the kernel selected for this pass.
      YUVImage::Create(y, u, v, width, height, subsampling)->RenderRgbRegion(target, 0, 0, width, height);
      size_t wrong = 0;
      for (int row = 0; row < height; ++row) {
        wrong += std::memcmp(target.Data() + row * target.rowStride, whole->Data() + row * whole->rowStride,
                             static_cast<size_t>(width) * 3) != 0;
      }
      EXPECT_EQ(wrong, 0u) << "rows unlike the library's";
    }
  }
}

// Rows of every width from 1 to 101 pixels, from even and odd first columns: the vector kernel's
// last block overlaps the one before it, or the last pixel is left to the portable one.
TEST(YUVImageTest, RendersRowsOfEveryWidthWithEachKernel) {
  const int width = 103, height = 6;
  // The planes are sized for the padded 104 x 6 luma and 52 x 3 chroma of a 103 x 6 picture.
  const auto image =
      YUVImage::Create(Noise(104 * 6, 7), Noise(52 * 3, 8), Noise(52 * 3, 9), width, height, YUVImage::YUV_420);
  const auto whole =
      YUVImage::Create(image->GetY(), image->GetU(), image->GetV(), width, height, YUVImage::YUV_420)->GetRgbImage();
  CpuFeatures portable;
  for (const CpuFeatures& features : {portable, DetectCpuFeatures()}) {
    SCOPED_TRACE(features.avx2 ? "AVX2" : "portable");
    const ZqScopedCpuFeaturesOverride scoped(features);
    for (int column = 0; column < 2; ++column) {
      // The widest run from column 1 ends at column 101, so nothing is cut at the right edge, and
      // column 102 stays free to reveal a kernel that writes too far.
      for (int pixels = 1; pixels <= width - 2; ++pixels) {
        SCOPED_TRACE(pixels);
        // Rows 2 to 4: one full pair sharing a chroma row, then a single row from the next pair.
        // Rows 0, 1 and 5 must stay untouched.
        ExpectRegionOfRendering(*image, *whole, column, 2, pixels, 3);
      }
    }
  }
}

TEST(YUVImageTest, RendersARegionFromTheImageItWasMadeFrom) {
  // Made from RGBA: the region holds the source's own pixels, not their YUV rendering.
  const auto rgba = Gradient(20, 10, 4);
  const auto image = YUVImage::CreateFromRgb(rgba, YUVImage::YUV_420);
  // The source has 4 bytes per pixel and the target 3, so the region copy has to drop the fourth
  // channel.
  ExpectRegionOfRendering(*image, *rgba, 3, 1, 12, 7);
  const auto rgb = Gradient(20, 10, 3);
  ExpectRegionOfRendering(*YUVImage::CreateFromRgb(rgb, YUVImage::YUV_422), *rgb, 0, 5, 20, 5);
}

TEST(YUVImageTest, RendersARegionIntoABufferOfItsOwn) {
  const int width = 37, height = 23;
  const auto image =
      YUVImage::Create(Noise(38 * 24, 4), Noise(19 * 12, 5), Noise(19 * 12, 6), width, height, YUVImage::YUV_420);
  const auto whole =
      YUVImage::Create(image->GetY(), image->GetU(), image->GetV(), width, height, YUVImage::YUV_420)->GetRgbImage();
  // Rows of 11 pixels and 2 bytes more, from pixel (6, 4); the region is cut at the bottom.
  std::vector<uint8_t> band(35 * 30, 7);
  // The buffer's first byte stands for pixel (6, 4), not for the image's origin. 30 rows are asked
  // for, but the image has 23 - 4 = 19 left from row 4 on.
  image->RenderRgbRegion(band.data(), 35, 6, 4, 11, 30);
  int wrong = 0;
  for (int y = 4; y < height; ++y) {
    wrong += std::memcmp(band.data() + (y - 4) * 35, whole->Data() + y * whole->rowStride + 6 * 3, 33) != 0;
    // The first of the two spare bytes after the 33 pixel bytes must keep its filling: a kernel
    // that writes in blocks must not run past the row's end.
    wrong += band[static_cast<size_t>((y - 4) * 35 + 33)] != 7;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(band[static_cast<size_t>(19 * 35)], 7) << "nothing below the image";
  // Here an odd column or row is refused, while the form that takes a whole target image accepts
  // corners such as (5, 3).
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { image->RenderRgbRegion(band.data(), 35, 5, 4, 2, 2); }),
            "YUVImage::RenderRgbRegion: the corner is not at even coordinates in the image");
  EXPECT_THROW(image->RenderRgbRegion(band.data(), 35, 6, 3, 2, 2), std::invalid_argument);
}

TEST(YUVImageTest, RegionRenderingRefusesATargetOfAnotherShape) {
  const auto image = YUVImage::Create(Filled(16, 50), Filled(4, 90), Filled(4, 90), 4, 4, YUVImage::YUV_420);
  // One deviation each from the 4 x 4 RGB frame: a fifth row, a fourth channel, and a stride one
  // byte short of 4 * 3 = 12.
  for (const auto& target : {RawRgbImage(RawRgbImage::Size{4, 5}, 3, 12), RawRgbImage(RawRgbImage::Size{4, 4}, 4, 16),
                             RawRgbImage(RawRgbImage::Size{4, 4}, 3, 11)}) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
                // The loop's elements are const, and rendering needs a target it can write to.
                RawRgbImage copy(target);
                image->RenderRgbRegion(copy, 0, 0, 4, 4);
              }),
              "YUVImage::RenderRgbRegion: the target is not an RGB image of the frame's size");
  }
}

TEST(YUVImageTest, HalvesChromaRowsFrom422To420) {
  const size_t width = 4, height = 4;
  auto u = ZqHeapDataBlock::Create(2 * 4), v = ZqHeapDataBlock::Create(2 * 4);
  // Four rows of two samples: (10, 255), (13, 255), (0, 1), (1, 1). Rows are averaged in pairs and
  // rounded down; the 255s show that the sum is formed in more than 8 bits, since 510 would wrap
  // to 254 and give 127.
  const uint8_t uRows[8] = {10, 255, 13, 255, 0, 1, 1, 1};
  std::memcpy(u->Data(), uRows, 8);
  std::memset(v->Data(), 77, 8);
  const auto image = YUVImage::Create(Filled(16, 50), u, v, width, height, YUVImage::YUV_422);
  // Asking for the present subsampling returns the image itself, not a copy.
  EXPECT_EQ(image->GetWithSubsampling(YUVImage::YUV_422), image);
  const auto halved = image->GetWithSubsampling(YUVImage::YUV_420);
  EXPECT_EQ(halved->GetSubsampling(), YUVImage::YUV_420);
  // Luma is not resampled for this even height, so the new image shares the plane.
  EXPECT_EQ(halved->GetY(), image->GetY());
  ASSERT_EQ(halved->GetU()->Size(), 4u);
  const auto* halvedU = static_cast<const uint8_t*>(halved->GetU()->Data());
  EXPECT_EQ(halvedU[0], 11);   // (10 + 13) >> 1
  EXPECT_EQ(halvedU[1], 255);  // (255 + 255) >> 1
  EXPECT_EQ(halvedU[2], 0);    // (0 + 1) >> 1
  EXPECT_EQ(static_cast<const uint8_t*>(halved->GetV()->Data())[3], 77);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { halved->GetWithSubsampling(YUVImage::YUV_422); }),
            "std::shared_ptr<const YUVImage> YUVImage::GetWithSubsampling(ChromaSubsampling) const Conversion from "
            "YUV_420 to YUV_422 is not implemented");
}

// Three chroma rows become two, and the last has no partner. Its value must be kept: averaging it
// with a row of zeros would give 45 instead of 90.
TEST(YUVImageTest, OddHeightKeepsTheLastChromaRowWhenHalving) {
  const auto image = YUVImage::Create(Filled(12, 50), Filled(6, 90), Filled(6, 90), 4, 3, YUVImage::YUV_422);
  const auto halved = image->GetWithSubsampling(YUVImage::YUV_420);
  ASSERT_EQ(halved->GetU()->Size(), 4u);
  EXPECT_EQ(static_cast<const uint8_t*>(halved->GetU()->Data())[3], 90);
}

}  // namespace

}  // namespace yuvimage_test
