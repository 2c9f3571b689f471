// The lens picture seen as a rectilinear view: every view pixel takes the picture pixel its
// direction falls on, under the view's pan, zoom and rotation.
#include <core/projection/NearestNeighbourProjectionConverter.h>

#include "support/ZqErrorText.h"

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

// A picture whose pixel tells where it lies: R the column, G the row, B 7.
std::shared_ptr<RawRgbImage> Coded(int width, int height) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = image->Data() + y * image->rowStride + x * 3;
      pixel[0] = static_cast<uint8_t>(x);
      pixel[1] = static_cast<uint8_t>(y);
      pixel[2] = 7;
    }
  }
  return image;
}

const uint8_t* At(const RawRgbImage& image, int x, int y) {
  return image.Data() + y * image.rowStride + x * image.pixelSize;
}

TEST(NearestNeighbourProjectionConverterTest, ARectilinearLensIsViewedAsItIsUnderTheTransform) {
  const auto lens = std::make_shared<const CameraLens>(CameraLens::kRectilinearProjectionName);
  const auto source = Coded(200, 100);
  struct Case {
    const char* name;
    float panX, panY, zoom, degrees;
    int targetX, targetY;
    int sourceX, sourceY;  // -1: outside the picture
  };
  // An 80 x 40 view over the 200 x 100 picture: one view pixel spans two and a half picture
  // pixels, so the view pixels' centres fall inside picture pixels, not on their edges.
  const Case cases[] = {
      {"identity, top left", 0, 0, 1, 0, 0, 0, 1, 1},
      {"identity, bottom right", 0, 0, 1, 0, 79, 39, 198, 98},
      {"zoom 2 shows the middle half", 0, 0, 2, 0, 0, 0, 50, 25},
      {"pan right by a quarter of the width", 0.5f, 0, 1, 0, 0, 0, 51, 1},
      {"pan up moves the view off the picture's top", 0, 0.5f, 1, 0, 0, 0, 1, -1},
      {"half a turn shows the picture upside down", 0, 0, 1, 180, 0, 0, 198, 98},
  };
  for (const Case& row : cases) {
    NearestNeighbourProjectionConverter converter(lens);
    converter.SetPanAndZoom(row.panX, row.panY, row.zoom, ZqAngle<float>::Deg(row.degrees));
    auto target = std::make_shared<RawRgbImage>(RawRgbImage::Size{80, 40});
    converter.ReprojectToRectilinearImage(source, target);
    const uint8_t* pixel = At(*target, row.targetX, row.targetY);
    if (row.sourceY < 0) {
      EXPECT_EQ(pixel[2], 0) << row.name << ": black outside the picture";
    } else {
      EXPECT_EQ(pixel[0], row.sourceX) << row.name;
      EXPECT_EQ(pixel[1], row.sourceY) << row.name;
      EXPECT_EQ(pixel[2], 7) << row.name;
    }
    EXPECT_EQ(pixel[3], 255) << row.name;
  }
}

TEST(NearestNeighbourProjectionConverterTest, ANewTransformIsTakenAtTheNextFrame) {
  NearestNeighbourProjectionConverter converter(
      std::make_shared<const CameraLens>(CameraLens::kRectilinearProjectionName));
  const auto source = Coded(200, 100);
  auto target = std::make_shared<RawRgbImage>(RawRgbImage::Size{80, 40});
  converter.ReprojectToRectilinearImage(source, target);
  EXPECT_EQ(At(*target, 0, 0)[0], 1);
  converter.SetPanAndZoom(0, 0, 2, ZqAngle<float>::Zero());
  converter.ReprojectToRectilinearImage(source, target);
  EXPECT_EQ(At(*target, 0, 0)[0], 50);
}

TEST(NearestNeighbourProjectionConverterTest, RefusesEmptyImagesAndAMissingLens) {
  EXPECT_EQ(ZqErrorText([] { NearestNeighbourProjectionConverter converter(nullptr); }),
            "NearestNeighbourProjectionConverter: no camera lens");
  NearestNeighbourProjectionConverter converter(
      std::make_shared<const CameraLens>(CameraLens::kRectilinearProjectionName));
  auto target = std::make_shared<RawRgbImage>(RawRgbImage::Size{10, 10});
  EXPECT_EQ(ZqErrorText([&] { converter.ReprojectToRectilinearImage(nullptr, target); }),
            "NearestNeighbourProjectionConverter: empty image");
}

}  // namespace
