/*
 * Compares colour conversions, resizing, remapping, the half turn and marker drawing byte for byte
 * with Python's OpenCV. A fixture test keeps each result of ours with the number of a reference
 * job queued for the same source, runs the whole queue once and then reads the outputs by job
 * number. Pixels are compared packed, so row padding does not count, and strides are checked
 * separately. The plain tests need no Python and state their expectations directly.
 */
#include <zqf/image/ZqOpenCVUtils.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqOpenCVDrawing.h>
#include <zqf/math/linear/ZqMatrix.h>

#include "image/ZqOpenCVReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zq_open_cvutils_test {

namespace {

using zqtest::NoiseImage;
using zqtest::OpenCvReferenceBatch;
using zqtest::PackedPixels;

// gtest builds a new fixture for each test, so the tests do not share a job queue. The plain tests
// use another suite name because gtest does not let TEST and TEST_F mix in one suite.
class ZqOpenCVUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("cv2");
    ZQ_REQUIRE_PYTHON_MODULE("numpy");
  }
  OpenCvReferenceBatch mReference;
};

TEST_F(ZqOpenCVUtilsTest, ConversionsGiveTheBytesOfPythonsOpenCv) {
  struct Case {
    const char* name;
    std::function<RawRgbImage(const RawRgbImage&)> convert;
    int sourcePixelSize;
    int code;
    int resultPixelSize;
  };
  // The reference code follows the pixel size of the source, not the wrapper's name: BgrToGray and
  // BgraToGray both take 3 and 4 byte pixels. Adding or dropping the fourth channel uses one code
  // for both channel orders, since the order does not matter there; grey needs separate codes
  // because red and blue weigh differently.
  const std::vector<Case> cases = {
      {"RgbToRgba", ZqOpenCVUtils::RgbToRgba, 3, 0, 4},    {"BgrToBgra", ZqOpenCVUtils::BgrToBgra, 3, 0, 4},
      {"RgbaToRgb", ZqOpenCVUtils::RgbaToRgb, 4, 1, 3},    {"BgraToBgr", ZqOpenCVUtils::BgraToBgr, 4, 1, 3},
      {"RgbToBgr 3", ZqOpenCVUtils::RgbToBgr, 3, 4, 3},    {"BgrToRgb 3", ZqOpenCVUtils::BgrToRgb, 3, 4, 3},
      {"RgbToBgr 4", ZqOpenCVUtils::RgbToBgr, 4, 5, 4},    {"BgrToRgb 4", ZqOpenCVUtils::BgrToRgb, 4, 5, 4},
      {"BgrToGray 3", ZqOpenCVUtils::BgrToGray, 3, 6, 1},  {"BgraToGray 3", ZqOpenCVUtils::BgraToGray, 3, 6, 1},
      {"RgbToGray 3", ZqOpenCVUtils::RgbToGray, 3, 7, 1},  {"RgbaToGray 3", ZqOpenCVUtils::RgbaToGray, 3, 7, 1},
      {"BgrToGray 4", ZqOpenCVUtils::BgrToGray, 4, 10, 1}, {"BgraToGray 4", ZqOpenCVUtils::BgraToGray, 4, 10, 1},
      {"RgbToGray 4", ZqOpenCVUtils::RgbToGray, 4, 11, 1}, {"RgbaToGray 4", ZqOpenCVUtils::RgbaToGray, 4, 11, 1},
  };
  std::vector<RawRgbImage> results;
  std::vector<size_t> jobs;
  for (const Case& c : cases) {
    // Rows padded beyond their pixels: the wrappers read with the image's own stride.
    const RawRgbImage source = NoiseImage(37, 23, c.sourcePixelSize, 37 * c.sourcePixelSize + 13, 7);
    results.push_back(c.convert(source));
    jobs.push_back(mReference.Add(source, "cvt " + std::to_string(c.code)));
  }
  // Fatal on failure, because there would be no outputs to read below.
  ASSERT_TRUE(mReference.Run());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[i].size.width, 37);
    EXPECT_EQ(results[i].size.height, 23);
    EXPECT_EQ(results[i].pixelSize, cases[i].resultPixelSize);
    // Results come without padding: a 3-byte source row here takes 37 * 3 + 13 = 124 bytes, its
    // 4-byte result row exactly 148.
    EXPECT_EQ(results[i].rowStride, 37 * cases[i].resultPixelSize);
    // Comparing inside EXPECT_TRUE keeps thousands of raw pixel bytes out of a failure message.
    EXPECT_TRUE(PackedPixels(results[i]) == mReference.Result(jobs[i]));
  }
}

TEST(ZqOpenCVUtils, SwappingTheOuterChannelsKeepsTheFourth) {
  RawRgbImage source(RawRgbImage::Size{1, 1}, 4, 4);
  const uint8_t pixel[4] = {10, 20, 30, 40};
  std::memcpy(source.Data(), pixel, 4);
  const RawRgbImage result = ZqOpenCVUtils::RgbToBgr(source);
  EXPECT_EQ(std::vector<uint8_t>(result.Data(), result.Data() + 4), (std::vector<uint8_t>{30, 20, 10, 40}));
}

TEST(ZqOpenCVUtils, ConversionsOpenCvCannotDoThrowItsError) {
  const RawRgbImage grey = NoiseImage(8, 8, 1, 8, 1);
  // One channel cannot be weighted into grey, so the error has to reach the caller instead of an
  // image coming back.
  EXPECT_THROW(ZqOpenCVUtils::BgrToGray(grey), std::exception);
  EXPECT_THROW(ZqOpenCVUtils::RgbToGray(grey), std::exception);
}

TEST_F(ZqOpenCVUtilsTest, ResizeRemapAndHalfTurnGiveTheBytesOfPythonsOpenCv) {
  struct Result {
    std::string name;
    RawRgbImage image;
    size_t job;
  };
  std::vector<Result> results;
  for (const int pixelSize : {3, 4}) {
    const std::string channels = std::to_string(pixelSize) + "-channels";
    const RawRgbImage source = NoiseImage(41, 29, pixelSize, 41 * pixelSize + 7, 11);
    // One size shrinks the image, one enlarges it unevenly and one equals the source's 41x29.
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{20, 14}, {97, 31}, {41, 29}}) {
      const std::string size = std::to_string(width) + " " + std::to_string(height);
      RawRgbImage resized = ZqOpenCVUtils::Resize(source, {width, height});
      EXPECT_EQ(resized.pixelSize, pixelSize);
      EXPECT_EQ(resized.rowStride, width * pixelSize);
      results.push_back({"resize " + size + ", " + channels, resized, mReference.Add(source, "resize " + size)});
    }

    // Maps that sample between pixels, beyond the edges and outside the image.
    ZqMatrix<float> mapX(29, 41);
    // Matrices take rows first, so a 41 wide and 29 high image needs (29, 41).
    ZqMatrix<float> mapY(29, 41);
    std::string mapBytes[2];
    for (int r = 0; r < 29; ++r) {
      for (int c = 0; c < 41; ++c) {
        // x runs from -2.5 to 15.63 and y from about -3.1 to 29.7, while valid rows end at 28, so
        // samples fall beyond the left, top and bottom edges.
        mapX.At(r, c) = 0.37f * static_cast<float>(c * 3 % 50) - 2.5f;
        mapY.At(r, c) = 28.5f - 1.13f * static_cast<float>(r) + 0.2f * static_cast<float>(c % 7);
      }
      // Appended row by row, 41 floats at a time, so any padding between matrix rows stays out of
      // the file.
      mapBytes[0].append(reinterpret_cast<const char*>(&mapX.At(r, 0)), 41 * sizeof(float));
      mapBytes[1].append(reinterpret_cast<const char*>(&mapY.At(r, 0)), 41 * sizeof(float));
    }
    RawRgbImage remapped = ZqOpenCVUtils::Remap(source, mapX, mapY);
    // Remap and Rotate180 keep the source's stride with its 7 spare bytes, whereas Resize returns
    // packed rows even at an unchanged size: 130 against 123 bytes for 3 channels.
    EXPECT_EQ(remapped.rowStride, source.rowStride);
    const std::string maps = mReference.WriteFile("mapx-" + channels, mapBytes[0]) + " " +
                             mReference.WriteFile("mapy-" + channels, mapBytes[1]);
    results.push_back({"remap, " + channels, remapped, mReference.Add(source, "remap " + maps)});

    RawRgbImage turned = ZqOpenCVUtils::Rotate180(source);
    EXPECT_EQ(turned.rowStride, source.rowStride);
    results.push_back({"rotate, " + channels, turned, mReference.Add(source, "rotate180")});
  }
  ASSERT_TRUE(mReference.Run());
  for (const Result& result : results) {
    EXPECT_TRUE(PackedPixels(result.image) == mReference.Result(result.job)) << result.name;
  }
}

TEST(ZqOpenCVUtils, RemapWithMapsOfAnotherSizeLeavesTheFill) {
  const RawRgbImage source = NoiseImage(6, 4, 3, 18, 3);
  const ZqMatrix<float> map(2, 2);
  // The 2x2 maps do not fit the 6x4 source. The result still has the source's size, and each pixel
  // holds the fill (255, 0, 0) instead of image content.
  const RawRgbImage result = ZqOpenCVUtils::Remap(source, map, map);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const uint8_t* p = result.Data() + y * result.rowStride + x * 3;
      EXPECT_EQ(std::vector<uint8_t>(p, p + 3), (std::vector<uint8_t>{255, 0, 0})) << x << "," << y;
    }
  }
}

TEST_F(ZqOpenCVUtilsTest, MarkersLieWherePythonsOpenCvDrawsThem) {
  struct Case {
    const char* name;
    std::function<void(RawRgbImage&)> draw;
    std::string reference;  // the circles' arguments, drawn in order
  };
  const std::vector<Case> cases = {
      // 50.5 rounds to the even 50.
      {"blue circle, scale 2",
       [](RawRgbImage& image) {
         // The position is divided by the scale: 101 / 2 = 50.5 and 50 / 2 = 25.
         ZqOpenCVDrawing::DrawBlueCircle(image, {101, 50}, 2.0f);
       },
       "50 25 3 3"},
      {"blue circle, scale 0.5",
       [](RawRgbImage& image) {
         // 10.3 / 0.5 = 20.6 rounds to 21, and 12.75 / 0.5 = 25.5 to the even 26. The last two
         // reference numbers stay the same at both scales.
         ZqOpenCVDrawing::DrawBlueCircle(image, {10.3, 12.75}, 0.5f);
       },
       "21 26 3 3"},
      {"chessboard corners",
       [](RawRgbImage& image) {
         // Halves go to the even neighbour in either direction: 10.5 to 10, 12.5 to 12, but 55.5
         // to 56.
         ZqOpenCVDrawing::DrawChessboardCorners(image, {{10.5, 10.5}, {31.49, 12.5}, {60, 40}, {79.6, 55.5}});
       },
       "10 10 5 1 31 12 5 1 60 40 5 1 80 56 5 1"},
  };
  struct Drawn {
    std::string name;
    RawRgbImage image;
    size_t job;
  };
  std::vector<Drawn> drawn;
  for (const Case& c : cases) {
    for (const int pixelSize : {3, 4}) {
      const RawRgbImage blank = NoiseImage(90, 64, pixelSize, 90 * pixelSize, 5);
      // Drawing works in place, so it gets a copy, and the reference draws on the untouched
      // `blank`.
      RawRgbImage image = blank;
      c.draw(image);
      // Guards against a drawing call that does nothing, and would also fail if the copy shared
      // its pixels with `blank`.
      EXPECT_FALSE(PackedPixels(image) == PackedPixels(blank)) << c.name;
      drawn.push_back({std::string(c.name) + ", " + std::to_string(pixelSize) + " channels", image,
                       mReference.Add(blank, "circle " + c.reference)});
    }
  }
  ASSERT_TRUE(mReference.Run());
  for (const Drawn& d : drawn) {
    EXPECT_TRUE(PackedPixels(d.image) == mReference.Result(d.job)) << d.name;
  }
}

}  // namespace

}  // namespace zq_open_cvutils_test
