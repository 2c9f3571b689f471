// The camera table, its lookups by name and part name, and the check limits.
#include <core/calibration/CameraSpec.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(CameraSpecTest, EveryTypeAnswersFromTheTable) {
  // One row of the camera table. Distances and square sizes are in metres, pixel sizes in
  // micrometres, and board counts corners, not squares.
  struct Case {
    CameraSpec::CameraType type;
    const char* name;
    double focal;
    ZqSize2<int> sensor;
    double pixelUm;
    double distance;
    ZqSize2<int> board;
    double square;
    bool wide;
    size_t coefficients;
    size_t focusPoints;
  };
  // Wide angle types have four distortion coefficients, the others five or, for the last type,
  // none. Undetermined is a regular entry filled with zeros, so its accessors answer instead of
  // throwing.
  const Case cases[] = {
      {CameraSpec::Undetermined, "Undetermined", 0, {0, 0}, 0, 0, {0, 0}, 0, false, 0, 0},
      {CameraSpec::AptinaDSL209, "AptinaDSL209", 597.5, {1600, 1200}, 2.8, 0.303, {8, 10}, 0.0935, true, 4, 6},
      {CameraSpec::AptinaDSL235, "AptinaDSL235", 1073.97, {1600, 1200}, 2.8, 0.555, {8, 10}, 0.0935, true, 4, 6},
      {CameraSpec::OV5640FFD105, "OV5640FFD105", 1642.9, {2592, 1944}, 1.4, 0.703, {8, 10}, 0.0935, true, 4, 9},
      {CameraSpec::OV5640AF, "OV5640AF", 2407.143, {2592, 1944}, 1.4, 0.703, {8, 10}, 0.0935, false, 5, 9},
      {CameraSpec::OV5640FFH105M12, "OV5640FFH105M12", 1517.3, {2592, 1944}, 1.4, 0.555, {8, 10}, 0.0935, true, 4, 8},
      {CameraSpec::OV9724RADA, "OV9724RADA", 1185.7, {1280, 720}, 1.4, 0.815, {8, 14}, 0.05, false, 5, 5},
      {CameraSpec::LIAR1335C097H, "LIAR1335C097H", 927.272727, {1920, 1080}, 2.2, 0.555, {8, 14}, 0.072, false, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CameraSpec datasheet(c.type);
    EXPECT_EQ(datasheet.GetType(), c.type);
    EXPECT_EQ(datasheet.LensTypeName(), c.name);
    // Exact comparison is right here, as the values come from the table without any calculation.
    EXPECT_EQ(datasheet.LensFocalLength(), c.focal);
    EXPECT_EQ(datasheet.SensorSize(), c.sensor);
    EXPECT_EQ(datasheet.PixelSizeUm(), c.pixelUm);
    EXPECT_EQ(datasheet.ChessboardDistance(), c.distance);
    EXPECT_EQ(datasheet.ChessboardSize(), c.board);
    EXPECT_EQ(datasheet.ChessboardSquareSize(), c.square);
    EXPECT_EQ(datasheet.IsWideAngle(), c.wide);
    EXPECT_EQ(datasheet.DistortionCoefficients().size(), c.coefficients);
    EXPECT_EQ(datasheet.FocusThresholds().size(), c.focusPoints);
    EXPECT_EQ(datasheet.CalcBoardCenteredCornerPositions().size(), size_t(c.board.width * c.board.height));
    // Undetermined is also the answer for unknown names, so looking it up would prove nothing.
    if (c.type != CameraSpec::Undetermined) {
      EXPECT_EQ(CameraSpec::CameraTypeFromString(c.name), c.type);
    }
    // The focus limits are the same for each type in the table, Undetermined included.
    const FocusTestLimits limits = CameraThreshold::GetFocusTestLimits(datasheet);
    EXPECT_EQ(limits.maxFailedPoints, 10);
    EXPECT_EQ(limits.maxTotalShortfall, 10.0f);
    EXPECT_EQ(limits.maxSingleShortfall, 3.0f);
  }
  // Single values from inside the lists, which the sizes above would not catch if entries were
  // swapped.
  EXPECT_EQ(CameraSpec(CameraSpec::OV5640AF).DistortionCoefficients()[4], -0.0615074257);
  const auto focus = CameraSpec(CameraSpec::OV5640FFH105M12).FocusThresholds();
  EXPECT_EQ(focus[1].radius, 300.0f);
  EXPECT_EQ(focus[1].minFocus, 36.0f);
  EXPECT_EQ(focus.back().minFocus, 10.0f);
}

TEST(CameraSpecTest, ATypeOutsideTheTableFailsItsAccessorsButKeepsItsValue) {
  // The constructor accepts a value without a table entry; the error comes from the accessors that
  // need the entry, not from GetType.
  const CameraSpec datasheet(static_cast<CameraSpec::CameraType>(8));
  EXPECT_EQ(datasheet.GetType(), 8);
  try {
    datasheet.SensorSize();
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& error) {
    // The text is compared letter for letter, including the two spaces after the colon.
    EXPECT_STREQ(error.what(), "map::at:  key not found");
  }
  EXPECT_THROW(datasheet.LensTypeName(), std::out_of_range);
  EXPECT_THROW(datasheet.FocusThresholds(), std::out_of_range);
  // Derived values fail in the same way, as they start from the table entry.
  EXPECT_THROW(datasheet.CalcBoardCenteredCornerPositions(), std::out_of_range);
  EXPECT_THROW(datasheet.SensorCenter(), std::out_of_range);
}

TEST(CameraSpecTest, NamesAndPartNamesGiveTheirTypes) {
  struct Case {
    std::string text;
    CameraSpec::CameraType fromPartName;
    CameraSpec::CameraType fromString;
  };
  // A part name is found anywhere within the text but with exact case, so
  // "xx-LI-OV5640-MIPI-AF-rev2" matches and the lower-case spelling does not. A type name has to
  // match as a whole: one trailing space makes "OV5640AF " unknown. Some names, such as
  // AptinaDSL209, work in both lookups, while OV5640AF is not a part name.
  const Case cases[] = {
      {"xx-LI-OV5640-MIPI-AF-rev2", CameraSpec::OV5640AF, CameraSpec::Undetermined},
      {"LI-OV5640-MIPI-FF-H105-M12", CameraSpec::OV5640FFH105M12, CameraSpec::Undetermined},
      {"li-ov5640-mipi-af", CameraSpec::Undetermined, CameraSpec::Undetermined},
      {"LI-OV5640-MIPI-FF-D105", CameraSpec::OV5640FFD105, CameraSpec::Undetermined},
      {"AptinaDSL209", CameraSpec::AptinaDSL209, CameraSpec::AptinaDSL209},
      {"cam AptinaDSL235", CameraSpec::AptinaDSL235, CameraSpec::Undetermined},
      {"OV9724-RADA", CameraSpec::OV9724RADA, CameraSpec::Undetermined},
      {"LI-AR1335C-097H", CameraSpec::LIAR1335C097H, CameraSpec::Undetermined},
      {"", CameraSpec::Undetermined, CameraSpec::Undetermined},
      {"Undetermined", CameraSpec::Undetermined, CameraSpec::Undetermined},
      {"OV5640AF ", CameraSpec::Undetermined, CameraSpec::Undetermined},
      {"OV5640AF", CameraSpec::Undetermined, CameraSpec::OV5640AF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CameraSpec::CameraTypeFromPartName(c.text), c.fromPartName);
    EXPECT_EQ(CameraSpec::CameraTypeFromString(c.text), c.fromString);
  }
}

TEST(CameraSpecTest, BoardModelAndSensorCentreFollowThePixelCentreConvention) {
  const CameraSpec aptina(CameraSpec::AptinaDSL209);
  // Pixel centres have whole coordinates, so the centre is (1600 - 1) / 2 = 799.5 and not 800. A
  // sensor of size 0 gives -0.5 by the same formula.
  EXPECT_EQ(aptina.SensorCenter(), (ZqPoint2<double>{799.5, 599.5}));
  EXPECT_EQ(CameraSpec(CameraSpec::Undetermined).SensorCenter(), (ZqPoint2<double>{-0.5, -0.5}));
  const auto corners = aptina.CalcBoardCenteredCornerPositions();
  ASSERT_EQ(corners.size(), 80u);
  // The board's middle is the origin: 8 corners span 7 squares, so the first x is -3.5 * 0.0935 =
  // -0.32725, and 10 rows give -4.5 * 0.0935 = -0.42075 for y.
  EXPECT_NEAR(corners.front().x, -0.32725, 1e-12);
  EXPECT_NEAR(corners.front().y, -0.42075, 1e-12);
  EXPECT_NEAR(corners.back().x, 0.32725, 1e-12);
  EXPECT_NEAR(corners.back().y, 0.42075, 1e-12);
  // x runs fastest: index 1 is the neighbour in the row, index 8 begins the next row. Detected
  // corners need the same order to be paired with these.
  EXPECT_NEAR(corners[1].x - corners[0].x, 0.0935, 1e-12);
  EXPECT_NEAR(corners[8].y - corners[0].y, 0.0935, 1e-12);
  EXPECT_EQ(corners.back().z, 0.0);
  EXPECT_TRUE(CameraSpec(CameraSpec::Undetermined).CalcBoardCenteredCornerPositions().empty());
}

TEST(CameraSpecTest, DetectionHelpersDependOnTheType) {
  const ZqSize2<int> size{1600, 1200};
  // Normalised y points up and pixel y points down, so (-1, 1) is the top left pixel. The range
  // spans size - 1, which puts 1 on the last pixel, 1599, and 0 on the sensor centre.
  EXPECT_EQ(CameraSpecUtil::NormalizedToPixels({-1, 1}, size), (ZqPoint2<float>{0, 0}));
  EXPECT_EQ(CameraSpecUtil::NormalizedToPixels({1, -1}, size), (ZqPoint2<float>{1599, 1199}));
  EXPECT_EQ(CameraSpecUtil::NormalizedToPixels({0, 0}, size), (ZqPoint2<float>{799.5f, 599.5f}));

  EXPECT_EQ(CameraSpecUtil::ScalesMap(CameraSpec::LIAR1335C097H).size(), 3u);
  EXPECT_TRUE(CameraSpecUtil::ScalesMap(CameraSpec::Undetermined).empty());
  // A value outside the table gives an empty map here, where the accessors of CameraSpec throw.
  EXPECT_TRUE(CameraSpecUtil::ScalesMap(static_cast<CameraSpec::CameraType>(9)).empty());
  std::vector<float> scales;
  // The map runs from the largest scale to the smallest, the reverse of the default order of a
  // std::map.
  for (const auto& [scale, scaled] : CameraSpecUtil::ScalesMap(CameraSpec::AptinaDSL209)) {
    scales.push_back(scale);
  }
  EXPECT_EQ(scales, (std::vector<float>{1.0f, 0.75f, 0.625f, 0.5f}));
  // Float keys have to be hit exactly, which works because 0.25 and 0.625 have exact binary forms.
  // The sizes are the scaled sensor: 2592 * 0.25 = 648 and 1280 * 0.625 = 800.
  EXPECT_EQ(CameraSpecUtil::ScalesMap(CameraSpec::OV5640AF).at(0.25f), (ZqSize2<int>{648, 486}));
  EXPECT_EQ(CameraSpecUtil::ScalesMap(CameraSpec::OV9724RADA).at(0.625f), (ZqSize2<int>{800, 450}));

  EXPECT_EQ(CameraSpecUtil::CornerSubPixelSearchWindow(CameraSpec::OV5640FFD105), (ZqSize2<int>{21, 21}));
  EXPECT_EQ(CameraSpecUtil::CornerSubPixelSearchWindow(CameraSpec::OV5640FFH105M12), (ZqSize2<int>{21, 21}));
  EXPECT_EQ(CameraSpecUtil::CornerSubPixelSearchWindow(CameraSpec::AptinaDSL209), (ZqSize2<int>{11, 11}));
  // Types without an entry of their own get the smaller window, even values outside the table.
  EXPECT_EQ(CameraSpecUtil::CornerSubPixelSearchWindow(static_cast<CameraSpec::CameraType>(12)),
            (ZqSize2<int>{11, 11}));
}

TEST(CameraSpecTest, ThresholdsOfTheChecks) {
  // This type has tighter centring limits than the OV5640AF below, though both have the same
  // sensor size and pixel size.
  const CenterOffsetThreshold h105 = CameraThreshold::CenterOffset(CameraSpec(CameraSpec::OV5640FFH105M12));
  EXPECT_EQ(h105.axisLimit, 0.12);
  EXPECT_EQ(h105.totalLimit, 0.15);
  EXPECT_EQ(h105.unit, "mm");
  const CenterOffsetThreshold af = CameraThreshold::CenterOffset(CameraSpec(CameraSpec::OV5640AF));
  EXPECT_EQ(af.axisLimit, 0.18);
  EXPECT_EQ(af.totalLimit, 0.25);
  EXPECT_EQ(af.unit, "mm");
  EXPECT_NEAR(CameraThreshold::MaxRotationAngle().Deg(), 2.0, 1e-12);
  // The same limit of 2 degrees is checked in both units, here about 0.0349 radians.
  EXPECT_NEAR(CameraThreshold::MaxIncidenceAngle().Rad(), 2.0 * 0.017453292519943295, 1e-15);
  EXPECT_EQ(CameraThreshold::MaxDistanceOffsetInMeters(), 0.02);
}

}  // namespace
