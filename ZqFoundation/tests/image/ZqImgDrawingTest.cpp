/*
 * Checks the helpers for planar 8-bit images: conversion from and to interleaved buffers, copying,
 * resizing, shapes, text and sprites. Pixels are stored as one whole plane per channel, and the
 * small helpers below build such images and read single bytes from them. Drawing calls write
 * through a View into the image's own pixels, so a test draws first and then inspects the same
 * image. Unsupported channel counts or interpolations are expected to throw with an exact message.
 */
#include "support/ZqErrorText.h"

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqImgDrawing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zq_img_drawing_test {

using namespace ZqImg;

namespace {

DynamicImage Blank(uint32_t width, uint32_t height, ColorChannels channels = ColorChannels::RGB,
                   unsigned char value = 0) {
  DynamicImage image;
  image.dimensions = {width, height, channels};
  // ByteCount is derived from the dimensions, so they have to be set before the buffer is sized.
  image.pixels.assign(image.dimensions.ByteCount(), value);
  return image;
}

// Skips whole planes, then rows, then columns: in a 4x4 image, x 1, y 2, channel 1 is byte 1 * 16
// + 2 * 4 + 1 = 25. Nothing checks the range, and an x beyond the width silently reads the next
// row.
unsigned char At(const DynamicImage& image, uint32_t x, uint32_t y, uint32_t channel) {
  return image.pixels[channel * image.dimensions.width * image.dimensions.height + y * image.dimensions.width + x];
}

// Counts bytes, not pixels: a white RGB pixel adds three.
size_t CountNonZero(const DynamicImage& image) {
  return static_cast<size_t>(
      std::count_if(image.pixels.begin(), image.pixels.end(), [](unsigned char b) { return b != 0; }));
}

TEST(ZqImgDrawingTest, ConvertsBetweenInterleavedAndPlanar) {
  RawRgbImage rgb(RawRgbImage::Size{2, 1}, 3, 6);
  const unsigned char pixels[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(rgb.Data(), pixels, 6);
  const DynamicImage planar = Create(rgb);
  EXPECT_EQ(planar.dimensions, (Dimensions{2, 1, ColorChannels::RGB}));
  // The pixels (1, 2, 3) and (4, 5, 6) become the planes 1 4, 2 5 and 3 6.
  EXPECT_EQ(planar.pixels, (std::vector<unsigned char>{1, 4, 2, 5, 3, 6}));
  const RawRgbImage back = ToRawRgbImage(planar.View());
  EXPECT_EQ(back.pixelSize, 3);
  EXPECT_EQ(back.rowStride, 6);
  EXPECT_EQ(std::memcmp(back.Data(), pixels, 6), 0);

  RawRgbImage padded(RawRgbImage::Size{1, 2}, 4, 8);  // rows with room to spare are read by row
  const unsigned char rows[16] = {1, 2, 3, 4, 9, 9, 9, 9, 5, 6, 7, 8, 9, 9, 9, 9};
  std::memcpy(padded.Data(), rows, 16);
  // A 9 here would mean that the 4 spare bytes of a row were taken for pixels. The 4-byte pixels
  // give four planes of two bytes.
  EXPECT_EQ(Create(padded).pixels, (std::vector<unsigned char>{1, 5, 2, 6, 3, 7, 4, 8}));

  EXPECT_EQ(ZqErrorText<std::runtime_error>([] {
              Create(RawRgbImage(RawRgbImage::Size{2, 2}, 2, 4));
            }),
            "ZqImg::Create: unsupported number of channels: 2");
}

TEST(ZqImgDrawingTest, CopyTakesTheViewsBytes) {
  Image<4, 2, ColorChannels::RGB> image;
  image.pixels[5] = 77;
  const DynamicImage copy = Copy(static_cast<const Image<4, 2, ColorChannels::RGB>&>(image).View());
  EXPECT_EQ(copy.dimensions, (Dimensions{4, 2, ColorChannels::RGB}));
  // 4 * 2 pixels in 3 planes make 24 bytes.
  EXPECT_EQ(copy.pixels.size(), 24u);
  EXPECT_EQ(copy.pixels[5], 77);
}

TEST(ZqImgDrawingTest, ResizesPerChannel) {
  DynamicImage source = Blank(2, 2);
  const unsigned char planes[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  std::memcpy(source.pixels.data(), planes, 12);
  const DynamicImage nearest = Resize(source.View(), {4, 4, ColorChannels::RGB}, NearestNeighbour);
  ASSERT_EQ(nearest.pixels.size(), 48u);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      // Doubling the size makes each source pixel a 2x2 block: target (3, 1) in channel 0 takes
      // source (1, 0), which is 20.
      for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(At(nearest, x, y, c), At(source, x / 2, y / 2, c));
    }
  }
  DynamicImage red = Blank(3, 3);
  std::fill(red.pixels.begin(), red.pixels.begin() + 9, 255);
  const DynamicImage cubic = Resize(red.View(), {7, 5, ColorChannels::RGB}, Cubic);
  EXPECT_EQ(cubic.dimensions, (Dimensions{7, 5, ColorChannels::RGB}));
  // The red plane of the 7x5 result ends at byte 35. Cubic weights on a constant plane must give
  // the constant back, and a wrong value near byte 35 would show one plane bleeding into the next.
  for (size_t i = 0; i < cubic.pixels.size(); ++i) EXPECT_EQ(cubic.pixels[i], i < 35 ? 255 : 0) << i;
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              Resize(red.View(), {4, 4, ColorChannels::RGB}, static_cast<Interpolation>(2));
            }),
            "ZqImg::Resize: unsupported interpolation");
}

TEST(ZqImgDrawingTest, DrawsShapesClippedToTheImage) {
  DynamicImage image = Blank(10, 8);
  DrawLine(image.View(), {0, 0, 9, 0}, {255, 0, 0});
  for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(At(image, x, 0, 0), 255);
  EXPECT_EQ(At(image, 0, 1, 0), 0);

  // The four numbers are two corners, not a position and a size: x runs from 2 to 3, so (4, 4)
  // stays 0, although a width of 3 would have covered it.
  DrawRectangle(image.View(), {2, 2, 3, 4}, {0, 200, 100}, 1.0f);
  EXPECT_EQ(At(image, 2, 2, 1), 200);
  EXPECT_EQ(At(image, 3, 4, 2), 100);  // both corners included
  EXPECT_EQ(At(image, 4, 4, 1), 0);
  // Black at half opacity halves what is there: 200 becomes 100.
  DrawRectangle(image.View(), {2, 2, 2, 2}, {0, 0, 0}, 0.5f);
  EXPECT_EQ(At(image, 2, 2, 1), 100);

  DynamicImage outline = Blank(6, 6);
  DrawRectangleOutline(outline.View(), {1, 1, 4, 4}, {9, 9, 9}, 1.0f);
  EXPECT_EQ(At(outline, 1, 3, 0), 9);
  EXPECT_EQ(At(outline, 4, 2, 2), 9);
  EXPECT_EQ(At(outline, 2, 2, 0), 0);

  DynamicImage circle = Blank(9, 9);
  DrawCircle(circle.View(), {4, 4}, 2, {0, 0, 250});
  EXPECT_EQ(At(circle, 4, 4, 2), 250);
  EXPECT_EQ(At(circle, 6, 4, 2), 250);
  EXPECT_EQ(At(circle, 0, 0, 2), 0);
  const size_t disc = CountNonZero(circle);
  // 13 grid points lie within distance 2 of the centre: itself, 4 at distance 1, 4 diagonal ones
  // and 4 at distance 2. The colour sets just one channel, so the byte count equals the pixel
  // count.
  EXPECT_GE(disc, 13u);
  DrawCircle(circle.View(), {100, 100}, 3, {1, 1, 1});  // outside: nothing
  DrawLine(circle.View(), {-50, -50, -10, -10}, {1, 1, 1});
  EXPECT_EQ(CountNonZero(circle), disc);

  DynamicImage none;
  DrawRectangle(none.View(), {0, 0, 5, 5}, {1, 1, 1}, 1.0f);  // nothing to draw on
}

TEST(ZqImgDrawingTest, DrawsTextLiterallyInsideTheImageOnly) {
  const uint32_t width = MeasureWidth("100%", 13), height = MeasureHeight("100%", 13);
  // The percent sign has to add width of its own, as an ordinary character.
  EXPECT_GT(width, MeasureWidth("100", 13));
  EXPECT_EQ(height, 13u);
  EXPECT_GT(MeasureWidth("Hi", 23), MeasureWidth("Hi", 13));

  DynamicImage image = Blank(40, 20);
  DrawText(image.View(), {41, 0}, "X", {255, 255, 255}, 13, 1.0f);
  DrawText(image.View(), {0, 21}, "X", {255, 255, 255}, 13, 1.0f);
  DrawText(image.View(), {-1, 0}, "X", {255, 255, 255}, 13, 1.0f);
  // A start beyond the right or bottom edge, or left of the image, drops the whole text. At x = -1
  // a clipped X would still have left visible pixels, so this is a refusal and not clipping.
  EXPECT_EQ(CountNonZero(image), 0u);
  DrawText(image.View(), {40, 0}, "X", {255, 255, 255}, 13, 1.0f);  // accepted, clipped away
  // Used as a printf format, this text would ask for arguments that nobody passes.
  DrawText(image.View(), {1, 1}, "%d%s", {255, 0, 0}, 13, 1.0f);
  EXPECT_GT(CountNonZero(image), 0u);
  for (uint32_t y = 0; y < 20; ++y) {
    // The text is pure red, so a green byte would mean mixed planes or the white X from x = 40
    // wrapping into the image.
    for (uint32_t x = 0; x < 40; ++x) EXPECT_EQ(At(image, x, y, 1), 0);
  }
}

// Video simulators write text into their frames on their own threads: more sizes at once than
// the font cache holds keep every thread rebuilding it.
TEST(ZqImgDrawingTest, ThreadsDrawTextOfManySizesAtOnce) {
  // Drawn before any of the threads below start, as the result that their drawings have to match.
  const DynamicImage alone = [] {
    DynamicImage image = Blank(60, 30);
    DrawText(image.View(), {1, 1}, "Ab", {255, 255, 255}, 17, 1.0f);
    return image;
  }();
  std::vector<std::thread> threads;
  // Ints rather than bools: vector<bool> packs its flags into shared words, so threads writing
  // neighbouring flags would race.
  std::vector<int> same(6, 1);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&same, &alone, t] {
      for (int round = 0; round < 40; ++round) {
        DynamicImage image = Blank(60, 30);
        // Sizes run from 8 to 31. As 7 and 24 share no factor, 40 rounds take each thread through
        // all 24 sizes, and the offset t * 5 lets the threads begin with different ones: 8, 13,
        // 18, 23, 28 and 9.
        DrawText(image.View(), {1, 1}, "Ab", {255, 255, 255}, 8 + static_cast<uint32_t>((round * 7 + t * 5) % 24),
                 1.0f);
        DynamicImage sized = Blank(60, 30);
        DrawText(sized.View(), {1, 1}, "Ab", {255, 255, 255}, 17, 1.0f);
        if (sized.pixels != alone.pixels) same[t] = 0;
      }
    });
  }
  // Joining first makes the threads' writes to `same` visible here and keeps `alone` alive while
  // they read it.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(same[t], 1) << t;
}

TEST(ZqImgDrawingTest, PastesSpritesWithOpacityOrMask) {
  DynamicImage sprite = Blank(2, 2, ColorChannels::RGBA, 200);
  DynamicImage target = Blank(4, 4, ColorChannels::RGB, 10);
  // A 2x2 plane has 4 bytes, so the fourth plane, the mask, begins at byte 12.
  std::fill(sprite.pixels.begin() + 12, sprite.pixels.end(), 0);  // mask 0 everywhere
  DrawImage(target.View(), {1, 1}, sprite.View(), 1.0f);
  EXPECT_EQ(target.pixels, Blank(4, 4, ColorChannels::RGB, 10).pixels);
  std::fill(sprite.pixels.begin() + 12, sprite.pixels.end(), 255);
  DrawImage(target.View(), {1, 1}, sprite.View(), 1.0f);
  EXPECT_EQ(At(target, 1, 1, 0), 200);
  EXPECT_EQ(At(target, 2, 2, 2), 200);
  EXPECT_EQ(At(target, 0, 0, 0), 10);

  DynamicImage rgb = Blank(2, 2, ColorChannels::RGB, 110);
  DrawImage(target.View(), {-1, -1}, rgb.View(), 0.5f);
  // Just the sprite's pixel (1, 1) lands inside the target, at (0, 0): 110 * 0.5 + 10 * 0.5 = 60.
  EXPECT_EQ(At(target, 0, 0, 0), 60);

  DynamicImage odd;
  odd.dimensions = {1, 1, static_cast<ColorChannels>(2)};
  odd.pixels.assign(2, 0);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              DrawImage(target.View(), {0, 0}, odd.View(), 1.0f);
            }),
            "ZqImg::DrawImage: unsupported number of channels for sprite: 2");
}

// Every width from 1 to 40 and clipped on each side, at full and half opacity: each byte as the
// float blend of a masked drawing gives it, (m * o * s + d * (255 - m * o)) / 255 truncated.
TEST(ZqImgDrawingTest, BlendsMaskedSpritesAsTheFloatFormula) {
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    // The fixed seed gives the same images on each run.
    return static_cast<unsigned char>(seed >> 24);
  };
  for (const float opacity : {1.0f, 0.5f}) {
    for (uint32_t width = 1; width <= 40; ++width) {
      // In the 48 wide target, x0 = -3 cuts the left side and leaves widths 1 to 3 wholly outside;
      // x0 = 30 cuts the right side from width 19 on.
      for (const int x0 : {-3, 0, 5, 30}) {
        DynamicImage sprite = Blank(width, 3, ColorChannels::RGBA);
        for (auto& byte : sprite.pixels) byte = next();
        for (size_t i = 0; i < width; ++i) {
          // Three colour planes of 3 rows come before the mask. Its first row becomes all 0 and
          // its last all 255, while the middle row stays random.
          sprite.pixels[3 * 3 * width + i] = 0;  // mask 0 and 255 at least once per row
          sprite.pixels[3 * 3 * width + 2 * width + i] = 255;
        }
        DynamicImage target = Blank(48, 4);
        for (auto& byte : target.pixels) byte = next();
        DynamicImage expected = target;
        for (uint32_t c = 0; c < 3; ++c) {
          for (uint32_t y = 0; y < 3; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
              const int tx = x0 + static_cast<int>(x);
              // Columns need this check, rows do not: y + 1 is at most 3 in a target of 4 rows.
              if (tx < 0 || tx >= 48) continue;
              // The weight keeps its fraction: mask 255 at opacity 0.5 is 127.5. With sprite 200
              // over target 100 that gives (25500 + 12750) / 255 = 150.
              const float m = static_cast<float>(At(sprite, x, y, 3) * opacity);
              const float d = At(target, static_cast<uint32_t>(tx), y + 1, c);
              expected.pixels[c * 48 * 4 + (y + 1) * 48 + static_cast<uint32_t>(tx)] =
                  static_cast<unsigned char>((m * At(sprite, x, y, c) + d * (255.0f - m)) / 255.0f);
            }
          }
        }
        // Must come after the loops above, which read the undrawn target.
        DrawImage(target.View(), {x0, 1}, sprite.View(), opacity);
        ASSERT_EQ(target.pixels, expected.pixels) << "width " << width << " at " << x0 << ", opacity " << opacity;
      }
    }
  }
}

}  // namespace

}  // namespace zq_img_drawing_test
