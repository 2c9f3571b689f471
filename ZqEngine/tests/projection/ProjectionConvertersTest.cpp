// The reprojection of lens pictures into rectilinear views: when the mapping is rebuilt, where
// each variant samples, how the mip-mapped variant builds and picks its levels, which images are
// refused, and the positions of an f-theta view against numpy's.
#include <core/projection/BilinearProjectionConverter.h>
#include <core/projection/MipMappedProjectionConverter.h>
#include <core/projection/NearestNeighbourProjectionConverter.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A picture whose pixel tells where it lies: R the column times `scale`, G the row, B 7.
std::shared_ptr<RawRgbImage> Coded(int width, int height, int pixelSize = 3, int scale = 1) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, pixelSize, width * pixelSize);
  std::memset(image->Data(), 0, image->SizeInBytes());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = image->Data() + y * image->rowStride + x * pixelSize;
      pixel[0] = static_cast<uint8_t>(x * scale);
      pixel[1] = static_cast<uint8_t>(y);
      pixel[2] = 7;
    }
  }
  return image;
}

std::shared_ptr<RawRgbImage> Filled(int width, int height, int pixelSize, uint8_t value) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, pixelSize, width * pixelSize);
  std::memset(image->Data(), value, image->SizeInBytes());
  return image;
}

const uint8_t* At(const RawRgbImage& image, int x, int y) {
  return image.Data() + y * image.rowStride + x * image.pixelSize;
}

// A lens of the given projection and full horizontal field of view.
std::shared_ptr<const CameraLens> Lens(const char* projection, float fieldOfViewDegrees) {
  auto lens = std::make_shared<CameraLens>(projection);
  lens->UpdateLensProjection(ZqAngle<float>::Deg(fieldOfViewDegrees / 2.0f));
  return lens;
}

// Counts its updates and fails them on request.
class CountingConverter : public ImageProjectionConverter {
 public:
  using ImageProjectionConverter::ImageProjectionConverter;
  void SetParameter(int value) { UpdateParam(mParameter, value); }
  int updates = 0;
  int reprojections = 0;
  bool failUpdate = false;

 protected:
  void Update() override {
    ++updates;
    if (failUpdate) throw std::runtime_error("no table");
  }
  void PerformImageReprojection(std::shared_ptr<const RawRgbImage>, std::shared_ptr<RawRgbImage>) override {
    ++reprojections;
  }

 private:
  int mParameter = 0;
};

TEST(ProjectionConvertersTest, TheMappingIsRebuiltOncePerGeometryViewAndLens) {
  CountingConverter converter(nullptr);
  const auto source = Coded(20, 10);
  auto destination = Filled(8, 6, 4, 0);
  struct Step {
    const char* what;
    std::function<void()> change;
    int updates;
  };
  const std::vector<Step> steps = {
      {"first call", [] {}, 1},
      {"a new frame of the same geometry", [] {}, 1},
      {"the same pan and zoom again", [&] { converter.SetPanAndZoom(0, 0, 1, ZqAngle<float>()); }, 2},
      {"a destination with other bytes per row",
       [&] {
         destination = std::make_shared<RawRgbImage>(RawRgbImage::Size{8, 6}, 4, 40);
       },
       3},
      {"a destination with other bytes per pixel",
       [&] {
         destination = std::make_shared<RawRgbImage>(RawRgbImage::Size{8, 6}, 3, 40);
       },
       4},
      {"a parameter set to its value", [&] { converter.SetParameter(0); }, 4},
      {"a parameter set to a new value", [&] { converter.SetParameter(3); }, 5},
      {"a new lens", [&] { converter.SetLens(Lens(CameraLens::kRectilinearProjectionName, 90)); }, 6},
  };
  for (const Step& step : steps) {
    step.change();
    converter.ReprojectToRectilinearImage(source, destination);
    EXPECT_EQ(converter.updates, step.updates) << step.what;
  }
  EXPECT_EQ(converter.reprojections, static_cast<int>(steps.size()));

  // An update that fails is tried again by the next call.
  converter.SetPanAndZoom(0.1f, 0, 1, ZqAngle<float>());
  converter.failUpdate = true;
  EXPECT_EQ(ZqThrownText([&] { converter.ReprojectToRectilinearImage(source, destination); }),
            "runtime_error: no table");
  converter.failUpdate = false;
  converter.ReprojectToRectilinearImage(source, destination);
  converter.ReprojectToRectilinearImage(source, destination);
  EXPECT_EQ(converter.updates, 8);
}

TEST(ProjectionConvertersTest, TheProjectionDistanceFollowsTheLensFieldOfView) {
  EXPECT_FLOAT_EQ(CountingConverter(nullptr).GetImageProjectionDistance(), 1.0f);
  EXPECT_NEAR(CountingConverter(Lens(CameraLens::kRectilinearProjectionName, 90)).GetImageProjectionDistance(), 1.0f,
              1e-6f);
  EXPECT_NEAR(CountingConverter(Lens(CameraLens::kFthetaProjectionName, 139)).GetImageProjectionDistance(),
              1.0f / std::tan(69.5f * static_cast<float>(M_PI) / 180.0f), 1e-5f);
  CountingConverter converter(nullptr);
  converter.SetLens(Lens(CameraLens::kFthetaProjectionName, 60));
  EXPECT_NEAR(converter.GetImageProjectionDistance(), std::sqrt(3.0f), 1e-5f);

  // A lens that lost its projection.
  auto broken = std::make_shared<CameraLens>(CameraLens::kFthetaProjectionName);
  EXPECT_ANY_THROW(broken->UpdateLensProjection("no such projection", ZqAngle<float>::Deg(-1.0f)));
  EXPECT_EQ(ZqThrownText([&] { converter.SetLens(broken); }),
            "runtime_error: CameraLens::GetHorizontalFieldOfView() mLensProjection is NULL");
  EXPECT_NEAR(converter.GetImageProjectionDistance(), std::sqrt(3.0f), 1e-5f) << "unchanged";
}

TEST(ProjectionConvertersTest, TheViewTransformScalesTurnsAndMoves) {
  CountingConverter converter(nullptr);
  converter.SetPanAndZoom(0.5f, -0.25f, 2.0f, ZqAngle<float>::Deg(90));
  const ZqPoint3<float> q = converter.PanAndZoomPoint(ZqPoint3<float>(1.0f, 1.0f, 3.0f));
  // Scaled to (0.5, 0.5, 3), turned about y to (3, 0.5, -0.5), moved.
  EXPECT_NEAR(q.x, 3.5f, 1e-5f);
  EXPECT_NEAR(q.y, 0.25f, 1e-5f);
  EXPECT_NEAR(q.z, -0.5f, 1e-5f);
}

// Without a lens the destination is a panned and zoomed copy of the source.
TEST(ProjectionConvertersTest, WithoutALensTheViewCopiesThePicture) {
  const auto source = Coded(40, 30);
  for (const int variant : {0, 1, 2}) {
    SCOPED_TRACE(variant == 0 ? "nearest neighbour" : variant == 1 ? "bilinear" : "mip-mapped");
    std::unique_ptr<ImageProjectionConverter> converter;
    if (variant == 0) converter = std::make_unique<NearestNeighbourProjectionConverter>(nullptr);
    if (variant == 1) converter = std::make_unique<BilinearProjectionConverter>(nullptr);
    if (variant == 2) converter = std::make_unique<MipMappedProjectionConverter>(nullptr);
    auto copy = Filled(40, 30, 4, 0xAB);
    converter->ReprojectToRectilinearImage(source, copy);
    int worst = 0;
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) {
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(At(*copy, x, y)[k] - At(*source, x, y)[k]));
        ASSERT_EQ(At(*copy, x, y)[3], 0xAB) << "the fourth byte is left alone";
      }
    }
    // The mip-mapped variant samples at a corner half a pixel lower: a row may differ by one.
    EXPECT_LE(worst, variant == 0 ? 0 : 1);

    // Zoom 2: destination column c shows source column W/4 + c/2, the central half.
    converter->SetPanAndZoom(0, 0, 2, ZqAngle<float>());
    auto zoomed = Filled(40, 30, 3, 0);
    converter->ReprojectToRectilinearImage(source, zoomed);
    for (const int c : {0, 2, 10, 38}) {
      EXPECT_NEAR(At(*zoomed, c, 0)[0], 10 + c / 2, variant == 1 ? 1 : 0) << "column " << c;
      EXPECT_NEAR(At(*zoomed, 0, c / 2)[1], 7.5 + c / 4.0, 1.0) << "row " << c / 2;
    }
  }
}

// The nearest-neighbour rule written plainly: the table of every pixel's source offset, and a copy
// of bytes 0 to 2 of each pixel from it.
class PlainNearestConverter : public ImageProjectionConverter {
 public:
  using ImageProjectionConverter::ImageProjectionConverter;

 protected:
  void Update() override {
    const ImageGeometry& source = SourceGeometry();
    mOffsets.assign(static_cast<size_t>(DestinationGeometry().width * DestinationGeometry().height), 0);
    const float width = static_cast<float>(source.width);
    const float height = static_cast<float>(source.height);
    MapDestinationPixels([&](int32_t index, ZqPoint2<float> lens) {
      const int column = std::clamp(static_cast<int>(std::round((lens.x + 1.0f) * width / 2.0f)), 0, source.width - 1);
      const int row = std::clamp(source.height - static_cast<int>(std::round((height + lens.y * width) / 2.0f)), 0,
                                 source.height - 1);
      mOffsets[static_cast<size_t>(index)] = column * source.bytesPerPixel + row * source.bytesPerRow;
    });
  }
  void PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                std::shared_ptr<RawRgbImage> destination) override {
    const ImageGeometry& geometry = DestinationGeometry();
    for (int y = 0; y < geometry.height; ++y) {
      for (int x = 0; x < geometry.width; ++x) {
        const uint8_t* from = source->Data() + mOffsets[static_cast<size_t>(y * geometry.width + x)];
        uint8_t* to = destination->Data() + y * geometry.bytesPerRow + x * geometry.bytesPerPixel;
        for (int k = 0; k < 3; ++k) to[k] = from[k];
      }
    }
  }

 private:
  std::vector<int32_t> mOffsets;
};

// Whatever way the converter walks a view (a table per pixel, one per row and column for a view
// straight through a lens without distortion, runs of neighbouring pixels copied at once), it
// writes what the plain rule gives, and nothing beyond bytes 0 to 2 of a pixel.
TEST(ProjectionConvertersTest, TheNearestNeighbourViewIsThePlainRuleWhateverItsPath) {
  struct Case {
    const char* name;
    std::shared_ptr<const CameraLens> lens;
    float panX;
    float zoom;
    float degrees;
    int sourcePixel;
    int destinationPixel;
  };
  const auto rectilinear = Lens(CameraLens::kRectilinearProjectionName, 60.0f);
  const auto fisheye = Lens(CameraLens::kFthetaProjectionName, 160.0f);
  const std::vector<Case> cases = {
      {"straight ahead, three bytes each side", rectilinear, 0.0f, 1.5f, 0.0f, 3, 3},
      {"straight ahead, four-byte destination", rectilinear, 0.0f, 1.5f, 0.0f, 3, 4},
      {"straight ahead, four-byte source", rectilinear, 0.0f, 1.5f, 0.0f, 4, 3},
      {"panned and widened past the edges", rectilinear, 0.3f, 0.7f, 0.0f, 3, 3},
      {"no lens, enlarged", nullptr, 0.0f, 2.5f, 0.0f, 3, 3},
      {"turned", rectilinear, 0.0f, 1.5f, 10.0f, 3, 3},
      {"through a fisheye", fisheye, 0.1f, 1.2f, 0.0f, 3, 3},
  };
  int repeatedRows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = Coded(64, 48, c.sourcePixel, 3);
    NearestNeighbourProjectionConverter converter(c.lens);
    PlainNearestConverter plain(c.lens);
    for (ImageProjectionConverter* each :
         {static_cast<ImageProjectionConverter*>(&converter), static_cast<ImageProjectionConverter*>(&plain)}) {
      each->SetPanAndZoom(c.panX, 0.0f, c.zoom, ZqAngle<float>::Deg(c.degrees));
    }
    auto written = Filled(50, 40, c.destinationPixel, 0xAB);
    auto expected = Filled(50, 40, c.destinationPixel, 0xAB);
    EXPECT_FALSE(converter.GetSourceRegion()) << "no table yet";
    converter.ReprojectToRectilinearImage(source, written);
    plain.ReprojectToRectilinearImage(source, expected);
    // Twice: the second reprojection walks the tables made by the first.
    converter.ReprojectToRectilinearImage(source, written);
    ASSERT_EQ(std::memcmp(written->Data(), expected->Data(), written->SizeInBytes()), 0);
    // The region is the rectangle of the source pixels the destination shows, and a source that
    // differs only outside it gives the same destination.
    const auto region = converter.GetSourceRegion();
    ASSERT_TRUE(region);
    int left = 64, top = 48, right = -1, bottom = -1;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 50; ++x) {
        const uint8_t* pixel = At(*expected, x, y);
        left = std::min(left, pixel[0] / 3), right = std::max(right, pixel[0] / 3);
        top = std::min(top, static_cast<int>(pixel[1])), bottom = std::max(bottom, static_cast<int>(pixel[1]));
      }
    }
    EXPECT_EQ(region->column, left);
    EXPECT_EQ(region->row, top);
    EXPECT_EQ(region->width, right - left + 1);
    EXPECT_EQ(region->height, bottom - top + 1);
    const auto outside = Filled(64, 48, c.sourcePixel, 0x55);
    for (int y = region->row; y < region->row + region->height; ++y) {
      std::memcpy(outside->Data() + y * outside->rowStride + region->column * c.sourcePixel,
                  At(*source, region->column, y), static_cast<size_t>(region->width * c.sourcePixel));
    }
    auto fromRegion = Filled(50, 40, c.destinationPixel, 0xAB);
    converter.ReprojectToRectilinearImage(outside, fromRegion);
    EXPECT_EQ(std::memcmp(fromRegion->Data(), expected->Data(), fromRegion->SizeInBytes()), 0);
    // A view of whole rows fills each row from a band of the region's rows alone.
    const bool wholeRows = c.lens != fisheye && c.degrees == 0.0f && c.sourcePixel == 3 && c.destinationPixel == 3;
    EXPECT_EQ(converter.ReadsWholeRows(), wholeRows);
    if (converter.ReadsWholeRows()) {
      auto byRows = Filled(50, 40, 3, 0xAB);
      for (int row = 0; row < 40; ++row) {
        const int sourceRow = converter.SourceRowOf(row);
        const std::vector<uint8_t> band(At(*source, region->column, sourceRow),
                                        At(*source, region->column, sourceRow) + region->width * 3);
        converter.ReprojectRow(row, band.data(), band.data() + band.size(), sourceRow, region->column,
                               region->width * 3, *byRows);
      }
      EXPECT_EQ(std::memcmp(byRows->Data(), expected->Data(), byRows->SizeInBytes()), 0);
      // A row said to repeat the row above it shows the same source pixels, and every such row
      // is said to (the coded pixels name their source position).
      for (int row = 0; row < 40; ++row) {
        const bool same = row > 0 && std::memcmp(At(*expected, 0, row), At(*expected, 0, row - 1), 50 * 3) == 0;
        EXPECT_EQ(converter.RepeatsRowAbove(row), same) << "row " << row;
        repeatedRows += same ? 1 : 0;
      }
      RawRgbImage other(RawRgbImage::Size{50, 41}, 3, 150);
      EXPECT_THROW(converter.ReprojectRow(0, source->Data(), source->Data() + 3, 0, 0, 3, other),
                   std::invalid_argument);
    } else {
      EXPECT_THROW(converter.SourceRowOf(0), std::invalid_argument);
      EXPECT_THROW(converter.RepeatsRowAbove(1), std::invalid_argument);
    }
  }
  EXPECT_GT(repeatedRows, 0) << "an enlarging view repeats rows";
}

// Column positions chosen by a pan without a lens: at zoom 1 the first destination column lies
// at px = panX * Ws / 2.
TEST(ProjectionConvertersTest, EachVariantRoundsAndClampsPositionsItsOwnWay) {
  constexpr int kWidth = 40;
  struct Case {
    const char* what;
    bool bilinear;
    float px;
    int expected;  // R of the first destination pixel
  };
  const std::vector<Case> cases = {
      {"nearest: 2.5 rounds up", false, 2.5f, 3},
      {"nearest: -0.4 takes the first column", false, -0.4f, 0},
      {"nearest: Ws - 0.4 takes the last column", false, kWidth - 0.4f, kWidth - 1},
      {"nearest: far right takes the last column", false, 100.0f, kWidth - 1},
      {"bilinear: 10.25 blends columns 10 and 11", true, 10.25f, 51},  // 5 * 10.25
      {"bilinear: -0.3 takes the first column", true, -0.3f, 0},
      {"bilinear: Ws - 0.5 takes the last column", true, kWidth - 0.5f, 5 * (kWidth - 1)},
  };
  for (const Case& c : cases) {
    const auto source = Coded(kWidth, 4, 3, c.bilinear ? 5 : 1);
    std::unique_ptr<ImageProjectionConverter> converter;
    if (c.bilinear) {
      converter = std::make_unique<BilinearProjectionConverter>(nullptr);
    } else {
      converter = std::make_unique<NearestNeighbourProjectionConverter>(nullptr);
    }
    converter->SetPanAndZoom(c.px * 2.0f / kWidth, 0, 1, ZqAngle<float>());
    auto destination = Filled(kWidth, 4, 3, 0);
    converter->ReprojectToRectilinearImage(source, destination);
    EXPECT_EQ(At(*destination, 0, 0)[0], c.expected) << c.what;
  }
  // A blend of 254.99 is written as 254.
  auto source = Filled(4, 2, 3, 255);
  source->Data()[0] = 254;
  source->Data()[source->rowStride] = 254;
  BilinearProjectionConverter converter(nullptr);
  converter.SetPanAndZoom(0.99f * 2.0f / 4.0f, 0, 1, ZqAngle<float>());
  auto destination = Filled(4, 2, 3, 0);
  converter.ReprojectToRectilinearImage(source, destination);
  EXPECT_EQ(destination->Data()[0], 254);
}

TEST(ProjectionConvertersTest, MipLevelsHalveTheSourceDownToOneTexel) {
  struct Case {
    int width, height;
    std::vector<int> widths;
    std::vector<int> heights;
  };
  const std::vector<Case> cases = {
      {1920, 1080, {1920, 960, 480, 240, 120, 60, 30, 15, 7, 3, 1}, {1080, 540, 270, 135, 67, 33, 16, 8, 4, 2, 1}},
      {3, 3, {3, 1}, {3, 1}},
      {2, 2, {2}, {2}},
      {1, 1, {1}, {1}},
  };
  for (const Case& c : cases) {
    MipMappedProjectionConverter converter(nullptr);
    converter.ReprojectToRectilinearImage(Filled(c.width, c.height, 3, 9), Filled(4, 3, 3, 0));
    std::vector<int> widths;
    std::vector<int> heights;
    for (const auto& level : converter.GetMipMaps()) {
      EXPECT_EQ(level->level, static_cast<int>(widths.size()));
      widths.push_back(level->width);
      heights.push_back(level->height);
    }
    EXPECT_EQ(widths, c.widths) << c.width << " x " << c.height;
    EXPECT_EQ(heights, c.heights) << c.width << " x " << c.height;
    ASSERT_FALSE(converter.GetMipMaps().empty());
    EXPECT_EQ(converter.GetMipMaps()[0]->bytesPerPixel, 3);
    EXPECT_TRUE(converter.GetMipMaps()[0]->storage.empty());
  }
}

TEST(ProjectionConvertersTest, MipLevelsAreChosenByTheFootprint) {
  struct Case {
    float pixels;  // the footprint in source pixels
    int levels;
    int expected;
  };
  const std::vector<Case> cases = {
      {1.0f, 11, 0}, {1.5f, 11, 1},     {2.9f, 11, 2},
      {0.2f, 11, 0}, {1000.0f, 11, 10}, {1000.0f, 3, 2},
      {0.0f, 11, 0}, {-3.0f, 11, 0},    {std::numeric_limits<float>::quiet_NaN(), 11, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MipMappedProjectionConverter::SelectLevel(2.0f * c.pixels, c.levels), c.expected) << c.pixels;
  }
}

TEST(ProjectionConvertersTest, MipLevelsAverageTwoByTwoBlocksDownToTheDeepestSelected) {
  // A 15 x 15 source: level 1 has 7 x 7 texels from columns and rows 0-1 ... 12-13.
  const auto source = Coded(15, 15, 4, 8);
  MipMappedProjectionConverter converter(nullptr);
  auto destination = Filled(8, 8, 3, 0);
  converter.ReprojectToRectilinearImage(source, destination);
  EXPECT_EQ(converter.GetDeepestLevel(), 1) << "footprints of 15 / 8 source pixels";
  const auto& level = *converter.GetMipMaps().at(1);
  ASSERT_EQ(level.width, 7);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      const uint8_t* texel = level.pixels + y * level.bytesPerRow + x * 3;
      EXPECT_EQ(texel[0], (8 * (2 * x) * 2 + 8 * (2 * x + 1) * 2) >> 2);
      EXPECT_EQ(texel[1], ((2 * y) * 2 + (2 * y + 1) * 2) >> 2);
      EXPECT_EQ(texel[2], 7);
    }
  }
  // A new pyramid: nothing below level 0 is refreshed until a pixel selects it.
  converter.AllocateMipMaps();
  EXPECT_EQ(converter.GetDeepestLevel(), 0);
  converter.GenerateMipMaps(source->Data());
  EXPECT_EQ(converter.GetMipMaps()[0]->pixels, source->Data());
  EXPECT_EQ(converter.GetMipMaps()[1]->storage, std::vector<uint8_t>(7 * 7 * 3, 0));
  // The next reprojection makes its records for the new pyramid.
  converter.ReprojectToRectilinearImage(source, destination);
  EXPECT_EQ(converter.GetDeepestLevel(), 1);
}

// Levels that cannot hold a 2 x 2 block are never addressed: such selections take the deepest
// level that can, and a source narrower than 2 pixels is read within its pixels.
TEST(ProjectionConvertersTest, SelectionsOfLevelsWithoutATwoByTwoBlockStayInsideALevel) {
  struct Case {
    int width, height;
    int deepest;
  };
  // 64 x 8: levels 64 x 8, 32 x 4, 16 x 2, 8 x 1, 4 x 0, 2 x 0; 1 x 1 and 1 x 5: level 0 only.
  for (const Case& c : {Case{64, 8, 2}, Case{1, 1, 0}, Case{1, 5, 0}, Case{5, 1, 0}}) {
    MipMappedProjectionConverter converter(nullptr);
    const auto source = Filled(c.width, c.height, 3, 200);
    auto destination = Filled(4, 2, 4, 1);
    converter.SetPanAndZoom(0, 0, 0.01f, ZqAngle<float>());
    converter.ReprojectToRectilinearImage(source, destination);
    EXPECT_EQ(converter.GetDeepestLevel(), c.deepest) << c.width << " x " << c.height;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(At(*destination, x, y)[0], 200) << c.width << " x " << c.height;
        EXPECT_EQ(At(*destination, x, y)[3], 1);
      }
    }
  }
}

TEST(ProjectionConvertersTest, ImagesTheVariantsCannotWalkAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    int variant;  // 0 nearest, 1 bilinear, 2 mip-mapped
    std::shared_ptr<RawRgbImage> source;
    std::shared_ptr<RawRgbImage> destination;
    const char* reason;
  };
  const auto good = Coded(8, 6);
  const auto goodDestination = [] { return Filled(4, 3, 3, 0x5A); };
  const std::vector<Case> cases = {
      {"no source", 0, nullptr, goodDestination(), "no source image"},
      {"no destination", 1, good, nullptr, "no destination image"},
      {"a source of 2 bytes per pixel", 0, Filled(8, 6, 2, 1), goodDestination(),
       "source of 2 bytes per pixel, at least 3 needed"},
      {"a destination of 1 byte per pixel", 2, good, Filled(4, 3, 1, 0x5A),
       "destination of 1 bytes per pixel, at least 3 needed"},
      {"source rows shorter than their pixels", 1, std::make_shared<RawRgbImage>(RawRgbImage::Size{8, 6}, 4, 24),
       goodDestination(), "source of 24 bytes per row, 8 pixels need 32"},
      {"destination rows shorter than their pixels", 0, good,
       std::make_shared<RawRgbImage>(RawRgbImage::Size{4, 3}, 3, 9),
       "destination of 9 bytes per row, 4 pixels need 12"},
      {"a bilinear source of one column", 1, Filled(1, 5, 3, 1), goodDestination(),
       "source of 1 x 5 pixels, at least 2 x 2 needed"},
      {"an empty source", 2, Filled(0, 0, 3, 1), goodDestination(), "source of 0 x 0 pixels, at least 1 x 1 needed"},
      {"an empty destination", 0, good, Filled(0, 3, 3, 1), "destination of 0 x 3 pixels, at least 1 x 1 needed"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ImageProjectionConverter> converter;
    if (c.variant == 0) converter = std::make_unique<NearestNeighbourProjectionConverter>(nullptr);
    if (c.variant == 1) converter = std::make_unique<BilinearProjectionConverter>(nullptr);
    if (c.variant == 2) converter = std::make_unique<MipMappedProjectionConverter>(nullptr);
    const std::vector<uint8_t> before =
        c.destination
            ? std::vector<uint8_t>(c.destination->Data(), c.destination->Data() + c.destination->SizeInBytes())
            : std::vector<uint8_t>();
    EXPECT_EQ(
        ZqErrorText<std::invalid_argument>([&] { converter->ReprojectToRectilinearImage(c.source, c.destination); }),
        std::string("ImageProjectionConverter::ReprojectToRectilinearImage: ") + c.reason)
        << c.what;
    if (c.destination) {
      EXPECT_EQ(std::vector<uint8_t>(c.destination->Data(), c.destination->Data() + c.destination->SizeInBytes()),
                before)
          << c.what;
    }
    // The next good call works.
    auto destination = goodDestination();
    converter->ReprojectToRectilinearImage(good, destination);
    EXPECT_EQ(At(*destination, 0, 0)[2], 7) << c.what;
  }
}

// The lens positions of every destination pixel of a 64 x 48 view through an f-theta lens, as
// numpy computes them from the plane point, the view transform and the projection, against the
// source pixels the nearest-neighbour variant copies and the blends the bilinear one makes.
TEST(ProjectionConvertersTest, FthetaViewsSampleWhereNumpySaysTheirPixelsLie) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  constexpr int kSourceWidth = 160;
  constexpr int kSourceHeight = 120;
  struct Case {
    float panX, panY, zoom, degrees;
  };
  const auto lens = Lens(CameraLens::kFthetaProjectionName, 139.0f);
  const float halfFov = lens->GetHorizontalFieldOfView(ZqAngle<float>::Radians) / 2.0f;
  const auto source = Coded(kSourceWidth, kSourceHeight);
  for (const Case& c : {Case{0, 0, 1, 0}, Case{0.2f, -0.1f, 1.5f, 0}, Case{-0.3f, 0.2f, 0.8f, 10}}) {
    const std::string name = "pan " + std::to_string(c.panX) + "," + std::to_string(c.panY) + " zoom " +
                             std::to_string(c.zoom) + " turn " + std::to_string(c.degrees);
    std::ostringstream command;
    command.precision(9);
    command << "/usr/bin/python3 " << ZQ_TEST_DATA_DIR << "/projection/ftheta_reference.py " << kWidth << " " << kHeight
            << " " << c.panX << " " << c.panY << " " << c.zoom << " " << c.degrees * M_PI / 180.0 << " " << halfFov;
    const zqtest::CommandResult reference = zqtest::RunForOutput(command.str());
    ASSERT_EQ(reference.exitCode, 0) << command.str();
    std::istringstream positions(reference.output);

    NearestNeighbourProjectionConverter nearest(lens);
    BilinearProjectionConverter bilinear(lens);
    nearest.SetPanAndZoom(c.panX, c.panY, c.zoom, ZqAngle<float>::Deg(c.degrees));
    bilinear.SetPanAndZoom(c.panX, c.panY, c.zoom, ZqAngle<float>::Deg(c.degrees));
    auto nearestView = Filled(kWidth, kHeight, 3, 0);
    auto bilinearView = Filled(kWidth, kHeight, 3, 0);
    nearest.ReprojectToRectilinearImage(source, nearestView);
    bilinear.ReprojectToRectilinearImage(source, bilinearView);

    int compared = 0;
    for (int r = 0; r < kHeight; ++r) {
      for (int col = 0; col < kWidth; ++col) {
        double u = 0, v = 0;
        ASSERT_TRUE(positions >> u >> v) << name;
        const double px = (u + 1.0) * kSourceWidth / 2.0;
        const double half = (kSourceHeight + v * kSourceWidth) / 2.0;
        const double py = kSourceHeight - half;
        // Nearest: halves away from zero; a position within float rounding of a half may go
        // either way.
        const auto near = [](double value) { return std::abs(value - std::floor(value) - 0.5) < 1e-3; };
        const int column = std::clamp(static_cast<int>(std::round(px)), 0, kSourceWidth - 1);
        const int row = std::clamp(kSourceHeight - static_cast<int>(std::round(half)), 0, kSourceHeight - 1);
        const uint8_t* chosen = At(*nearestView, col, r);
        if (!near(px)) {
          EXPECT_EQ(chosen[0], column) << name << " at " << col << "," << r;
        }
        if (!near(half)) {
          EXPECT_EQ(chosen[1], row) << name << " at " << col << "," << r;
        }
        // Bilinear over a picture whose R is the column and G the row: the clamped position,
        // truncated.
        const double x = std::clamp(px, 0.0, kSourceWidth - 1.0);
        const double y = std::clamp(py, 0.0, kSourceHeight - 1.0);
        const uint8_t* blended = At(*bilinearView, col, r);
        EXPECT_NEAR(blended[0], std::floor(x), 1.0) << name << " at " << col << "," << r;
        EXPECT_NEAR(blended[1], std::floor(y), 1.0) << name << " at " << col << "," << r;
        ++compared;
      }
    }
    EXPECT_EQ(compared, kWidth * kHeight);
  }
}

// A fisheye frame shrunk strongly: the mip-mapped variant reads a level whose texels match the
// footprint, so a fine checker becomes its average grey rather than aliased stripes.
TEST(ProjectionConvertersTest, AStronglyReducedViewReadsAveragedLevels) {
  auto checker = Filled(640, 480, 3, 0);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      if ((x + y) % 2 == 0) std::memset(checker->Data() + y * checker->rowStride + x * 3, 200, 3);
    }
  }
  MipMappedProjectionConverter converter(Lens(CameraLens::kFthetaProjectionName, 139.0f));
  auto view = Filled(80, 60, 3, 0);
  converter.ReprojectToRectilinearImage(checker, view);
  EXPECT_GE(converter.GetDeepestLevel(), 2);
  const uint8_t centre = At(*view, 40, 30)[0];
  EXPECT_NEAR(centre, 100, 2);
}

}  // namespace
