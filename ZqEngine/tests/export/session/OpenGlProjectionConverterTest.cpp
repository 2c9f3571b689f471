// The OpenGL reprojection against the processor's nearest-neighbour one: the same lens pictures
// under the same pan and zoom give the same views, and without a lens the view is the picture.
#include <core/export/session/OpenGlProjectionConverter.h>

#include <core/projection/NearestNeighbourProjectionConverter.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/image/RawRgbImage.h>

#include "support/ZqTestSetUp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A smooth picture: red grows to the right, green downwards, blue constant.
std::shared_ptr<RawRgbImage> Gradient(int width, int height, int pixelSize) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, pixelSize, width * pixelSize);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = image->Data() + y * image->rowStride + x * pixelSize;
      pixel[0] = static_cast<uint8_t>(x * 255 / (width - 1));
      pixel[1] = static_cast<uint8_t>(y * 255 / (height - 1));
      pixel[2] = 100;
      if (pixelSize == 4) pixel[3] = 255;
    }
  }
  return image;
}

const uint8_t* At(const RawRgbImage& image, int x, int y) {
  return image.Data() + y * image.rowStride + x * image.pixelSize;
}

TEST(OpenGlProjectionConverterTest, ViewsLensPicturesAsTheProcessorsConverterDoes) {
  struct Case {
    const char* lens;
    float panX, panY, zoom;
  };
  const Case cases[] = {
      {CameraLens::kRectilinearProjectionName, 0.0f, 0.0f, 1.0f},
      {CameraLens::kRectilinearProjectionName, 0.2f, -0.1f, 1.5f},
      {CameraLens::kFthetaProjectionName, 0.0f, 0.0f, 1.0f},
      {CameraLens::kFthetaProjectionName, -0.3f, 0.15f, 2.0f},
  };
  const auto picture = Gradient(400, 300, 3);
  for (const Case& c : cases) {
    const auto lens = std::make_shared<const CameraLens>(c.lens);
    const std::string name = std::string(c.lens) + " pan " + std::to_string(c.panX) + "," + std::to_string(c.panY) +
                             " zoom " + std::to_string(c.zoom);
    OpenGlProjectionConverter gl(lens);
    NearestNeighbourProjectionConverter cpu(lens);
    gl.SetPanAndZoom(c.panX, c.panY, c.zoom, ZqAngle<float>::Zero());
    cpu.SetPanAndZoom(c.panX, c.panY, c.zoom, ZqAngle<float>::Zero());
    auto drawn = std::make_shared<RawRgbImage>(RawRgbImage::Size{320, 192});
    auto expected = std::make_shared<RawRgbImage>(RawRgbImage::Size{320, 192});
    try {
      gl.ReprojectToRectilinearImage(picture, drawn);
    } catch (const std::exception& error) {
      ZQ_REQUIRE_PROVIDED(false, std::string("no OpenGL 3.3 core context: ") + error.what());
    }
    cpu.ReprojectToRectilinearImage(picture, expected);
    long long total = 0;
    int far = 0;
    int inside = 0;
    for (int y = 0; y < 192; ++y) {
      for (int x = 0; x < 320; ++x) {
        // Outside the picture OpenGL draws black while the processor repeats the picture's edge.
        if (At(*drawn, x, y)[2] < 50) continue;
        ++inside;
        for (int channel = 0; channel < 3; ++channel) {
          const int difference = std::abs(At(*drawn, x, y)[channel] - At(*expected, x, y)[channel]);
          total += difference;
          if (difference > 24) ++far;
        }
      }
    }
    // Filtering and the mesh's interpolation differ a little; the picture's edges may differ
    // by a pixel.
    EXPECT_GT(inside, 320 * 192 / 2) << name;
    EXPECT_LT(static_cast<double>(total) / (inside * 3.0), 3.0) << name;
    EXPECT_LT(far, inside * 3 / 100) << name;
    EXPECT_EQ(At(*drawn, 5, 5)[3], 255) << name;
  }
}

TEST(OpenGlProjectionConverterTest, WithoutALensTheViewIsThePictureAndTheFirstRowItsTop) {
  OpenGlProjectionConverter converter(nullptr);
  // The view has the picture's shape, so it shows all of it.
  const auto picture = Gradient(256, 128, 4);
  auto view = std::make_shared<RawRgbImage>(RawRgbImage::Size{256, 128});
  try {
    converter.ReprojectToRectilinearImage(picture, view);
  } catch (const std::exception& error) {
    ZQ_REQUIRE_PROVIDED(false, std::string("no OpenGL 3.3 core context: ") + error.what());
  }
  struct Corner {
    int x, y;
  };
  for (const Corner corner : {Corner{2, 2}, Corner{253, 2}, Corner{2, 125}, Corner{253, 125}, Corner{128, 64}}) {
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(At(*view, corner.x, corner.y)[channel], At(*picture, corner.x, corner.y)[channel], 3)
          << corner.x << "," << corner.y << " channel " << channel;
    }
  }
  // A camera point maps straight to the texture: u = 0.5 + 0.5 x, v = 0.5 - 0.5 y x (row
  // pixels / height).
  const ZqPoint2<float> texture = converter.TextureCoordinateForRoom(ZqPoint3<float>(1.0f, 0.25f, 1.0f));
  EXPECT_FLOAT_EQ(texture.x, 1.0f);
  EXPECT_FLOAT_EQ(texture.y, 0.5f - 0.5f * 0.25f * 2.0f);
  // Zoom 2 shows the middle half.
  converter.SetPanAndZoom(0, 0, 2, ZqAngle<float>::Zero());
  converter.ReprojectToRectilinearImage(picture, view);
  EXPECT_NEAR(At(*view, 0, 0)[0], At(*picture, 64, 32)[0], 3);
  EXPECT_NEAR(At(*view, 0, 0)[1], At(*picture, 64, 32)[1], 3);
}

// A picture of one-pixel black and white squares shown minified is an even grey, not a moire:
// its half-size level alone at the timeline tiles' 2.1, the smaller levels at 4 and 8; in
// pictures of 3 and 4 bytes per pixel.
TEST(OpenGlProjectionConverterTest, MinifiedFineDetailIsItsMean) {
  struct Case {
    int width, height, pixelSize;
  };
  const Case cases[] = {{608, 416, 3}, {608, 416, 4}, {320, 192, 3}, {160, 96, 4}};
  for (const Case& c : cases) {
    auto picture = std::make_shared<RawRgbImage>(RawRgbImage::Size{1280, 720}, c.pixelSize, 1280 * c.pixelSize);
    for (int y = 0; y < 720; ++y) {
      for (int x = 0; x < 1280; ++x) {
        uint8_t* pixel = picture->Data() + y * picture->rowStride + x * c.pixelSize;
        const uint8_t value = (x + y) % 2 == 0 ? 255 : 0;
        pixel[0] = pixel[1] = pixel[2] = value;
        if (c.pixelSize == 4) pixel[3] = 255;
      }
    }
    OpenGlProjectionConverter converter(nullptr);
    auto view = std::make_shared<RawRgbImage>(RawRgbImage::Size{c.width, c.height});
    try {
      converter.ReprojectToRectilinearImage(picture, view);
    } catch (const std::exception& error) {
      ZQ_REQUIRE_PROVIDED(false, std::string("no OpenGL 3.3 core context: ") + error.what());
    }
    int off = 0;
    // The middle of the view, inside the picture.
    for (int y = c.height / 4; y < c.height * 3 / 4; ++y) {
      for (int x = c.width / 4; x < c.width * 3 / 4; ++x) {
        for (int channel = 0; channel < 3; ++channel) {
          if (std::abs(At(*view, x, y)[channel] - 128) > 8) ++off;
        }
      }
    }
    EXPECT_EQ(off, 0) << c.width << " x " << c.height << ", " << c.pixelSize << " bytes per pixel";
  }
}

TEST(OpenGlProjectionConverterTest, AnOutputWidthThatTheReadBackCannotTakeFails) {
  OpenGlProjectionConverter converter(nullptr);
  auto view = std::make_shared<RawRgbImage>(RawRgbImage::Size{100, 50});
  try {
    converter.ReprojectToRectilinearImage(Gradient(64, 32, 3), view);
    FAIL() << "a width of 100 was read back";
  } catch (const std::exception& error) {
    const std::string text = error.what();
    ZQ_REQUIRE_PROVIDED(text.find("InitContext") == std::string::npos, "no OpenGL 3.3 core context: " + text);
    EXPECT_NE(text.find("multiplum of 32"), std::string::npos) << text;
  }
}

}  // namespace
