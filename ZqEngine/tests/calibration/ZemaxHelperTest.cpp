// The distortion tables, built in and read from our protected table files, and the mappings
// between the real and the ideal geometry.
#include <core/calibration/ZemaxHelper.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include "support/ZqLogCapture.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Writes our tables (or one document as table `name`) enciphered into the store; false when the
// script failed.
bool WriteTables(const std::string& name = "", const std::string& document = "") {
  // The folder is asked for at the moment of the call, so it follows the directories in force
  // then; the tests that write tables set up ZqScopedXdgFolders first.
  const std::string folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string();
  // The script takes the key from its environment. The named object has to live until Run has
  // returned, as the child process inherits the variable when it starts.
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  std::string command = std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR + "/scripts/make-distortion-tables.py " +
                        "--enciphered " + zqtest::Quoted(folder);
  // Without a name the script gets no --document option, and a document passed with an empty name
  // is ignored.
  if (!name.empty()) {
    command += " --document " + zqtest::Quoted(name) + " " + zqtest::Quoted(document);
  }
  return zqtest::Run(command).exitCode == 0;
}

// A JSON array of `count` numbers that rise by 0.01 from zero, with the six decimals of
// std::to_string. Values(3) gives "[0.000000, 0.010000, 0.020000]" and Values(0) gives "[]", so
// the result parses for a count of zero too.
std::string Values(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += (i ? ", " : "") + std::to_string(i * 0.01);
  }
  return text + "]";
}

TEST(ZemaxHelperTest, BuiltInTablesPassThroughTheirSamples) {
  const ZqScopedXdgFolders folders;
  struct Case {
    CameraSpec::CameraType type;
    double maxAngle;
    // Expected table values at the indices 10, 25, 50, 75 and 100, in that order.
    double samples[5];
  };
  const Case cases[] = {
      {CameraSpec::AptinaDSL209, 85, {0.110595, 0.27639, 0.551992, 0.824839, 1.0866939}},
      {CameraSpec::AptinaDSL235, 80, {0.186942, 0.460139, 0.8685, 1.17657, 1.35291}},
      {CameraSpec::OV5640FFD105, 50, {0.111156, 0.281851, 0.585605, 0.910211, 1.21528}},
      {CameraSpec::OV5640AF, 42, {0.136421, 0.344583, 0.713634, 1.11938, 1.45859}},
      {CameraSpec::OV5640FFH105M12, 73, {0.148909, 0.36892, 0.714178, 1.0139, 1.2499}},
      {CameraSpec::OV9724RADA, 35, {0.111486, 0.281536, 0.58495, 0.931949, 1.23819}},
      {CameraSpec::LIAR1335C097H, 62.400001525878906, {0.105832, 0.269376, 0.578908, 0.994629, 1.3892}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    double maxAngle = 0;
    const auto table = ZemaxHelper::BuiltInTable(c.type, maxAngle);
    // Compared exactly, which is why the last case spells out 62.400001525878906: that is the
    // float nearest to 62.4, widened to double.
    EXPECT_EQ(maxAngle, c.maxAngle);
    EXPECT_EQ(table[0], 0.0f);
    const int indices[5] = {10, 25, 50, 75, 100};
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(table[size_t(indices[k])], c.samples[k], 1e-6) << indices[k];
    }
    // The heights must rise strictly: with two equal neighbours one real height would belong to a
    // range of ideal heights, and the way back from real to ideal would be ambiguous.
    for (size_t i = 1; i < table.size(); ++i) {
      EXPECT_GT(table[i], table[i - 1]) << i;
    }
  }
  // Real heights are table values in pixels, ideal heights those of a lens without distortion at
  // the same angle. For the last entry that is 1.0866939 * 799.5 = 868.81 against 597.5 * tan(85
  // degrees) = 6829.46. A table value may be off by 1e-6, which 799.5 turns into 0.0008 pixels,
  // hence the wider tolerance of 1e-3 for the real height.
  const ZemaxHelper::RealAndRefHeights aptina = ZemaxHelper::GetRealAndRefHeights(CameraSpec::AptinaDSL209);
  EXPECT_NEAR(aptina.realHeights[100], 1.0866939 * 799.5, 1e-3);
  EXPECT_NEAR(aptina.refHeights[100], 597.5 * std::tan(85 * M_PI / 180), 1e-6);
  EXPECT_EQ(aptina.realHeights[0], 0);
  EXPECT_EQ(aptina.refHeights[0], 0);

  // A type without a table is no error: both height lists come back filled with zeros, and so each
  // radius, even one far beyond a sensor, is distorted to 0.
  const ZemaxHelper::RealAndRefHeights none = ZemaxHelper::GetRealAndRefHeights(CameraSpec::Undetermined);
  for (size_t i = 0; i < ZemaxHelper::kTableSize; ++i) {
    EXPECT_EQ(none.realHeights[i], 0);
    EXPECT_EQ(none.refHeights[i], 0);
  }
  EXPECT_EQ(ZemaxHelper::DistortRadialDistances({0, 5, 1e6}, CameraSpec(CameraSpec::Undetermined)),
            (std::vector<float>{0, 0, 0}));
}

TEST(ZemaxHelperTest, TablesComeFromTheProtectedFilesButTypeSevenKeepsItsOwn) {
  const ZqScopedXdgFolders folders;
  // Both types are read before a table is written, so these are the built-in heights to compare
  // with.
  const auto before = ZemaxHelper::GetRealAndRefHeights(CameraSpec::OV9724RADA);
  const auto sevenBefore = ZemaxHelper::GetRealAndRefHeights(CameraSpec::LIAR1335C097H);
  ASSERT_TRUE(WriteTables()) << "python3 with python3-cryptography writes the tables";
  // This document is well formed, with 101 values and an angle of its own. If it were used, the
  // real heights would end at a table value of 1.0 and the ideal ones at 10 degrees, so the
  // equalities at the end show that this type passes it over.
  ASSERT_TRUE(WriteTables("Zemax-LI-AR1335C-097H_JWOT8131A",
                          "{\"lut\": {\"values\": " + Values(101) + ", \"maxAngleInDeg\": 10}}"));
  const auto after = ZemaxHelper::GetRealAndRefHeights(CameraSpec::OV9724RADA);
  // The file brings other distortion values but leaves the ideal heights as they were, so just the
  // real heights may differ.
  EXPECT_NE(before.realHeights, after.realHeights);
  EXPECT_EQ(before.refHeights, after.refHeights);
  // Dividing by 639.5 takes the height back to the table's own unit. The file's last value is near
  // 1.26 and the built-in one is 1.23819, so the tolerance of 0.01 is narrow enough to tell them
  // apart.
  EXPECT_NEAR(after.realHeights[100] / 639.5, 1.26, 0.01);
  const auto sevenAfter = ZemaxHelper::GetRealAndRefHeights(CameraSpec::LIAR1335C097H);
  EXPECT_EQ(sevenBefore.realHeights, sevenAfter.realHeights);
  EXPECT_EQ(sevenBefore.refHeights, sevenAfter.refHeights);
}

TEST(ZemaxHelperTest, FaultyTableFilesAreRefused) {
  const ZqScopedXdgFolders folders;
  // Taken while no file is written yet; the refused files have to lead back to exactly these
  // heights.
  const auto builtIn = ZemaxHelper::GetRealAndRefHeights(CameraSpec::AptinaDSL209);
  const std::string name = "Zemax-AptinaDSL209_Sunex";
  // One value too few, one too many and none: a wrong count is logged and the built-in table is
  // used in its place.
  for (const int count : {100, 102, 0}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(WriteTables(name, "{\"lut\": {\"values\": " + Values(count) + ", \"maxAngleInDeg\": 80}}"));
    // Made anew for each count and after the script has run, so the single line expected below
    // stems from the one read that follows.
    ZqLogCapture log;
    EXPECT_EQ(ZemaxHelper::GetRealAndRefHeights(CameraSpec::AptinaDSL209).realHeights, builtIn.realHeights);
    EXPECT_EQ(log.Count("Zemax-AptinaDSL209_Sunex holds " + std::to_string(count) + " values instead of 101"), 1u);
  }
  // A document without its "lut" part is treated more strictly than a wrong count: there is no
  // fallback, and the exception reaches the caller of either function.
  ASSERT_TRUE(WriteTables(name, "{\"table\": {}}"));
  EXPECT_THROW(ZemaxHelper::GetRealAndRefHeights(CameraSpec::AptinaDSL209), std::invalid_argument);
  EXPECT_THROW(ZemaxHelper::DistortRadialDistances({1}, CameraSpec(CameraSpec::AptinaDSL209)), std::invalid_argument);

  const std::vector<ZqPoint2<double>> points{{3, 4}};
  const std::vector<double> heights{0, 1, 2};
  const std::vector<double> shorter{0, 1};
  // The two height lists are read in pairs, so lists of different lengths are refused, and so are
  // empty ones, which have nothing to interpolate between.
  EXPECT_THROW(ZemaxHelper::UndistortPoints(points, {0, 0}, heights, shorter), std::invalid_argument);
  EXPECT_THROW(ZemaxHelper::UndistortPoints(points, {0, 0}, {}, {}), std::invalid_argument);
}

TEST(ZemaxHelperTest, PointsAndRadiiGoThereAndBack) {
  const ZqScopedXdgFolders folders;
  for (const CameraSpec::CameraType type :
       {CameraSpec::AptinaDSL209, CameraSpec::OV5640AF, CameraSpec::OV9724RADA, CameraSpec::LIAR1335C097H}) {
    const CameraSpec datasheet(type);
    SCOPED_TRACE(datasheet.LensTypeName());
    const auto tables = ZemaxHelper::GetRealAndRefHeights(type);
    const ZqPoint2<double> sensor = datasheet.SensorCenter();
    // The principal point is kept off the sensor centre, since with both in one place a mix-up of
    // the two would go unnoticed. Ideal points are measured from the sensor centre, real points
    // from the principal point.
    const ZqPoint2<double> centre = sensor + ZqPoint2<double>{12.5, -7.25};
    std::vector<ZqPoint2<float>> ideal;
    // The first offset has radius zero and the last lies half a sensor width away; the checks
    // below address them as real[0] and real[4].
    for (const ZqPoint2<double> offset :
         {ZqPoint2<double>{0, 0}, {300, 10}, {-500, 200}, {-200, -350}, {sensor.x, 0}}) {
      ideal.push_back({float(sensor.x + offset.x), float(sensor.y + offset.y)});
    }
    const std::vector<ZqPoint2<float>> real = ZemaxHelper::DistortPoints(ideal, centre, datasheet);
    // At radius zero there is no direction to keep, and the point must land exactly on the
    // principal point.
    EXPECT_EQ(real[0], (ZqPoint2<float>{float(centre.x), float(centre.y)}));
    // The half width keeps its length.
    EXPECT_NEAR((ZqPoint2<double>(real[4]) - centre).Abs(), sensor.x, 0.5);
    // Undistorting the real points gives the ideal geometry around the principal point, on the
    // scale of the ideal heights: the same directions, and back through the tables.
    const std::vector<ZqPoint2<double>> realPoints(real.begin(), real.end());
    const std::vector<ZqPoint2<double>> back =
        ZemaxHelper::UndistortPoints(realPoints, centre, tables.realHeights, tables.refHeights);
    EXPECT_EQ(back[0], centre);
    // DistortPoints fits the half width to itself, while UndistortPoints returns plain ideal
    // heights, so the way back is larger by this factor. If a half width of 639.5 had the ideal
    // height 700, the factor would be 1.0946 and an offset of 300 would come back as 328.4.
    const double scale = ZemaxHelper::Interpolate(sensor.x, tables.realHeights, tables.refHeights) / sensor.x;
    for (size_t i = 1; i < ideal.size(); ++i) {
      const ZqPoint2<double> expected = centre + (ZqPoint2<double>(ideal[i]) - sensor) * scale;
      // The tolerance is half a pixel of the ideal image, brought to the same larger scale as the
      // points.
      EXPECT_LT((back[i] - expected).Abs(), 0.5 * scale) << i;
    }
    // The sign of a radius is dropped, zero stays zero, and a radius beyond the table is held at
    // its last real height instead of being extrapolated.
    const std::vector<float> radii{-100, 100, 0, 1e7f};
    const std::vector<float> distorted = ZemaxHelper::DistortRadialDistances(radii, datasheet);
    EXPECT_EQ(distorted[0], distorted[1]);
    EXPECT_EQ(distorted[2], 0.0f);
    EXPECT_EQ(distorted[3], float(tables.realHeights[100]));
    // The distorted radius is laid along x from the principal point to send it back through the
    // point function. No scale is needed here, unlike above: radii go straight through the tables,
    // so 100 returns as 100.
    const ZqPoint2<double> radial{centre.x + distorted[1], centre.y};
    EXPECT_NEAR(
        ZemaxHelper::UndistortPoints(std::span(&radial, 1), centre, tables.realHeights, tables.refHeights)[0].x -
            centre.x,
        100, 0.5);
  }
}

// A bright spot at each real position lands in the undistorted image where the tables take it:
// the ideal radius of its real radius around the principal point, scaled so that the chosen
// half-dimension keeps its real extent.
TEST(ZemaxHelperTest, ImagesGoToTheIdealGeometry) {
  const ZqScopedXdgFolders folders;
  for (const CameraSpec::CameraType type : {CameraSpec::OV9724RADA, CameraSpec::LIAR1335C097H}) {
    const CameraSpec datasheet(type);
    SCOPED_TRACE(datasheet.LensTypeName());
    const auto tables = ZemaxHelper::GetRealAndRefHeights(type);
    const ZqSize2<int> size = datasheet.SensorSize();
    const ZqPoint2<double> sensor = datasheet.SensorCenter();
    const ZqPoint2<double> centre = sensor + ZqPoint2<double>{6, -4};
    // One spot lies 50 pixels from the principal point and the others far out, where the
    // distortion is stronger. None may lie on the principal point itself, because the expected
    // position below divides by the distance.
    const std::vector<ZqPoint2<double>> spots{
        {300.5, 180.25}, {size.width - 330.0, 200.0}, {centre.x + 40, centre.y + 30}, {350.0, size.height - 170.5}};
    RawRgbImage image(RawRgbImage::Size{size.width, size.height}, 3, size.width * 3);
    // The ground has to be black, since whatever is not zero near a spot would pull its centre of
    // gravity.
    std::memset(image.Data(), 0, size_t(image.SizeInBytes()));
    for (const ZqPoint2<double>& spot : spots) {
      for (int y = int(spot.y) - 8; y <= int(spot.y) + 8; ++y) {
        for (int x = int(spot.x) - 8; x <= int(spot.x) + 8; ++x) {
          const double r2 = (x - spot.x) * (x - spot.x) + (y - spot.y) * (y - spot.y);
          // A round spot with its peak near 250, the same in the three channels. Eight pixels out
          // the value is 250 * exp(-8) = 0.08, which is cut to 0, so the square window leaves no
          // visible edge.
          std::memset(image.Data() + y * image.rowStride + 3 * x, int(250 * std::exp(-r2 / 8)), 3);
        }
      }
    }
    for (const bool useHeight : {false, true}) {
      SCOPED_TRACE(useHeight);
      const RawRgbImage ideal = ZemaxHelper::Undistort(image, centre, type, useHeight);
      ASSERT_EQ(ideal.size.width, size.width);
      ASSERT_EQ(ideal.size.height, size.height);
      const double n = (useHeight ? size.height : size.width) - 1;
      // The ideal height of the chosen half-dimension divided by that half-dimension, that is,
      // ideal units per output pixel. With n = 1279 it is the ideal height at 639.5 over 639.5.
      const double scale = 2 * ZemaxHelper::Interpolate(0.5 * n, tables.realHeights, tables.refHeights) / n;
      for (const ZqPoint2<double>& spot : spots) {
        const ZqPoint2<double> w = spot - centre;
        const double b = w.Abs();
        // The direction from the principal point is kept and the length replaced by its scaled
        // ideal height. The result is laid around the sensor centre, so undistorting also centres
        // the picture.
        const ZqPoint2<double> expected =
            sensor + w * (ZemaxHelper::Interpolate(b, tables.realHeights, tables.refHeights) / b / scale);
        // The spot's position is its centre of gravity, weighted with the first channel. The
        // window is wider than the one drawn, to leave room for the stretching. It is not clipped
        // to the image, so a spot has to land more than 25 pixels from the edges.
        double sum = 0, sx = 0, sy = 0;
        for (int y = int(expected.y) - 25; y <= int(expected.y) + 25; ++y) {
          const uint8_t* row = ideal.Data() + y * ideal.rowStride;
          for (int x = int(expected.x) - 25; x <= int(expected.x) + 25; ++x) {
            sum += row[3 * x];
            sx += row[3 * x] * double(x);
            sy += row[3 * x] * double(y);
          }
        }
        // An empty window means that the spot went elsewhere; stopping here also avoids dividing
        // by zero below.
        ASSERT_GT(sum, 0);
        EXPECT_LT((ZqPoint2<double>{sx / sum, sy / sum} - expected).Abs(), 0.5);
      }
    }
  }
}

}  // namespace
