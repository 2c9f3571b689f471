// The chessboard analysis on boards rendered through each lens model with a known pose and
// principal point, and its pose checks on fits of known values.
#include <core/calibration/CameraCalibration.h>

#include "ChessboardRendering.h"

#include <zqf/geometry/ZqGeometry.h>
#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using calibrationtest::NominalPose;
using calibrationtest::RenderBoard;
using calibrationtest::RenderOptions;
using calibrationtest::Vec3;

// One rendering and the verdict expected for it. tilt is in radians, distanceOffset in metres
// added to the nominal distance, and principalPointOffset in pixels from the sensor centre. allOk
// is compared with the rendering's true pose, so a case whose values cross a limit by mistake
// fails by itself.
struct FitCase {
  const char* name;
  Vec3 tilt;
  double distanceOffset;
  ZqPoint2<double> principalPointOffset;
  bool blurred;
  double noise;
  bool allOk;
};

// The analysis of a rendered board against the rendering's truth: corners within 0.2 pixel (0.4
// blurred),
// principal point within 1 pixel, distance within 2 mm, angles within 0.1 degree, and the pass
// flags of the true pose.
void ExpectFits(CameraSpec::CameraType type, const FitCase& c) {
  const CameraSpec datasheet(type);
  SCOPED_TRACE(datasheet.LensTypeName() + " " + c.name);
  const calibrationtest::BoardPose pose = NominalPose(datasheet, c.tilt, c.distanceOffset);
  const auto rendered = RenderBoard(datasheet, pose, RenderOptions{c.principalPointOffset, c.blurred, c.noise, false});
  const CameraCalibration::AnalysisResult result = CameraCalibration::AnalyzeImage(rendered.image, datasheet);
  // The assertions leave this helper early, since the loop below indexes both corner lists. The
  // caller's loop then goes on with its next case.
  ASSERT_TRUE(result.chessboardFound);
  ASSERT_EQ(result.corners.size(), rendered.corners.size());
  // Corners are compared by index, so their order counts as well: a board read from its other end
  // fails here even if each corner was located exactly.
  for (size_t i = 0; i < result.corners.size(); ++i) {
    EXPECT_LT((ZqPoint2<double>(result.corners[i]) - rendered.corners[i]).Abs(), c.blurred ? 0.4 : 0.2)
        << "corner " << i;
  }
  EXPECT_LT((result.principalPoint - rendered.principalPoint).Abs(), 1.0);
  EXPECT_LT(result.averageReprojectionError, 0.2);
  // Both axes are divided by half the sensor width, and x changes its sign while y keeps it. With
  // a 1600 pixel wide sensor an offset of (37, -21) gives d = (0.04625, -0.02625) and expects
  // (-0.04625, -0.02625). The tolerance 2 / 1600 = 0.00125 is one pixel in this unit, the same
  // bound as above.
  const ZqPoint2<double> d =
      (rendered.principalPoint - datasheet.SensorCenter()) / (0.5 * datasheet.SensorSize().width);
  EXPECT_NEAR(result.normalizedPrincipalPointOffset.x, -d.x, 2.0 / datasheet.SensorSize().width);
  EXPECT_NEAR(result.normalizedPrincipalPointOffset.y, d.y, 2.0 / datasheet.SensorSize().width);

  // The true pose goes through the same evaluation as the fitted one, so the differences below
  // measure the fit and not the conversion into angles, offsets and flags.
  PrincipalPointResult truth;
  truth.principalPoint = rendered.principalPoint;
  truth.rotationVector = {pose.rotation[0], pose.rotation[1], pose.rotation[2]};
  truth.translation = {pose.translation[0], pose.translation[1], pose.translation[2]};
  const auto expected = CameraCalibration::EvaluateChessboardPose(datasheet, truth);
  const auto& got = result.pose;
  EXPECT_NEAR(got.translation.z, expected.translation.z, 0.002);
  EXPECT_NEAR(got.translation.x, expected.translation.x, 0.002);
  EXPECT_NEAR(got.translation.y, expected.translation.y, 0.002);
  EXPECT_NEAR(got.incidenceAngle, expected.incidenceAngle, 0.1);
  EXPECT_NEAR(got.rotationAngle, expected.rotationAngle, 0.1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(got.eulerAngles[k], expected.eulerAngles[k], 0.1) << "Euler angle " << k;
  }
  // This offset is in millimetres on the sensor. One pixel of 2.8 micrometres is 0.0028, so the
  // bound again allows about one pixel.
  EXPECT_NEAR(got.offsetTotal.value, expected.offsetTotal.value, 0.003);
  // The flags must match exactly while the values behind them may differ slightly, so a new case
  // needs some distance from the limits or a small fit error flips a flag.
  EXPECT_EQ(got.distanceOk, expected.distanceOk);
  EXPECT_EQ(got.incidenceOk, expected.incidenceOk);
  EXPECT_EQ(got.rotationOk, expected.rotationOk);
  EXPECT_EQ(got.centred, expected.centred);
  EXPECT_EQ(got.allOk, expected.allOk);
  EXPECT_EQ(expected.allOk, c.allOk);
  // With almost no tilt the direction is decided by fit errors of up to 0.1 degree, so it is
  // compared from half a degree upwards.
  if (expected.incidenceAngle > 0.5) {
    EXPECT_EQ(got.incidenceDirection, expected.incidenceDirection);
  }
}

// Nominal; off-centre principal point with a small tilt; too far, turned and tilted beyond the
// limits, blurred and noisy.
const FitCase kFitCases[] = {
    {"nominal", {0, 0, 0}, 0, {0, 0}, false, 0, true},
    {"off-centre, tilted", {0.012, -0.008, 0}, 0.005, {37, -21}, false, 2, true},
    {"beyond the limits", {0.03, 0.02, 0.05}, 0.03, {90, 60}, true, 3, false},
};

// The camera table marks this type as wide angle, with four distortion coefficients.
TEST(CameraCalibrationTest, FitsTheFisheyeModelToRenderedBoards) {
  for (const FitCase& c : kFitCases) {
    ExpectFits(CameraSpec::AptinaDSL209, c);
  }
}

// This type is not wide angle and has five distortion coefficients.
TEST(CameraCalibrationTest, FitsTheRadialModelToRenderedBoards) {
  for (const FitCase& c : kFitCases) {
    ExpectFits(CameraSpec::OV9724RADA, c);
  }
}

// This type has no distortion coefficients in the camera table.
TEST(CameraCalibrationTest, FitsTheTableModelToRenderedBoards) {
  for (const FitCase& c : kFitCases) {
    ExpectFits(CameraSpec::LIAR1335C097H, c);
  }
}

TEST(CameraCalibrationTest, AnImageWithoutABoardIsNotFound) {
  const CameraSpec datasheet(CameraSpec::OV9724RADA);
  const auto rendered = RenderBoard(datasheet, NominalPose(datasheet), RenderOptions{{0, 0}, false, 0, true});
  const CameraCalibration::AnalysisResult result = CameraCalibration::AnalyzeImage(rendered.image, datasheet);
  EXPECT_FALSE(result.chessboardFound);
  EXPECT_TRUE(result.corners.empty());
  // (0, 0) is also a valid pixel position, so callers have to test chessboardFound before they use
  // the principal point or the pose.
  EXPECT_EQ(result.principalPoint, (ZqPoint2<double>{0, 0}));
  EXPECT_FALSE(result.pose.allOk);
  EXPECT_TRUE(result.pose.offsetX.unit.empty());

  // The Undetermined type has a sensor of 0 by 0 pixels, so an empty image matches it in size and
  // ends as "not found" instead of raising the mismatch error.
  const RawRgbImage empty(RawRgbImage::Size{0, 0}, 3, 0);
  EXPECT_FALSE(CameraCalibration::AnalyzeImage(empty, CameraSpec(CameraSpec::Undetermined)).chessboardFound);
}

TEST(CameraCalibrationTest, RefusesImagesTheCameraCannotHaveTaken) {
  const CameraSpec datasheet(CameraSpec::AptinaDSL209);
  struct Case {
    RawRgbImage image;
    std::string error;
  };
  // Each image breaks one rule. The first has three bytes per pixel and a fitting stride (1600 * 3
  // = 4800) but lacks a row; the second has the right size but four bytes per pixel.
  const Case cases[] = {
      {RawRgbImage(RawRgbImage::Size{1600, 1199}, 3, 4800), "Mismatch between image size and camera sensor size"},
      {RawRgbImage(RawRgbImage::Size{1600, 1200}), "Unexpected pixel size (4)"},
  };
  for (const Case& c : cases) {
    // Caught by hand because the message is part of the check, which EXPECT_THROW would not
    // compare.
    try {
      CameraCalibration::AnalyzeImage(c.image, datasheet);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
}

// The x of the two ends decides: 1 < 3 reverses the list in place, and a second call finds 3 in
// front and changes nothing. Equal x values keep the order.
TEST(CameraCalibrationTest, OrientationStartsAtTheBoardsEndWithTheLargerX) {
  std::vector<ZqPoint2<float>> corners{{1, 5}, {2, 6}, {3, 7}};
  CameraCalibration::OrientChessboardCorners(corners);
  EXPECT_EQ(corners.front(), (ZqPoint2<float>{3, 7}));
  CameraCalibration::OrientChessboardCorners(corners);
  EXPECT_EQ(corners.front(), (ZqPoint2<float>{3, 7}));
  std::vector<ZqPoint2<float>> equal{{1, 5}, {1, 6}};
  CameraCalibration::OrientChessboardCorners(equal);
  EXPECT_EQ(equal.front(), (ZqPoint2<float>{1, 5}));
}

TEST(CameraCalibrationTest, PoseChecksFollowTheThresholds) {
  const CameraSpec datasheet(CameraSpec::AptinaDSL209);
  // Builds a fit without any image, so the checks can be probed within 0.01 degree of a limit.
  const auto fitTurnedBy = [&](double degrees, ZqPoint2<double> principalPoint, double distance) {
    PrincipalPointResult fit;
    fit.principalPoint = principalPoint;
    // The nominal pose holds a quarter turn about z, which the evaluation reports as 0 degrees;
    // the wanted angle is added to it in radians.
    fit.rotationVector = {0, 0, 1.5707963267948966 + degrees * 0.017453292519943295};
    fit.translation = {0, 0, distance};
    return CameraCalibration::EvaluateChessboardPose(datasheet, fit);
  };
  const auto nominal = fitTurnedBy(0, datasheet.SensorCenter(), datasheet.ChessboardDistance());
  EXPECT_NEAR(nominal.eulerAngles.x, 0, 1e-12);
  EXPECT_NEAR(nominal.eulerAngles.y, 0, 1e-12);
  EXPECT_NEAR(nominal.eulerAngles.z, 0, 1e-12);
  EXPECT_NEAR(nominal.incidenceAngle, 0, 1e-12);
  EXPECT_NEAR(nominal.rotationAngle, 0, 1e-12);
  // Without any tilt the direction falls back to Up.
  EXPECT_EQ(nominal.incidenceDirection, TiltDirection::Up);
  EXPECT_EQ(nominal.offsetTotal.value, 0);
  EXPECT_EQ(nominal.expectedDistance, 0.303f);
  EXPECT_EQ(nominal.maxDistanceOffset, 0.02f);
  EXPECT_NEAR(nominal.incidenceThreshold, 2, 1e-12);
  EXPECT_TRUE(nominal.allOk);

  // The limit of 2 degrees applies to the magnitude, while the reported angle keeps its sign.
  EXPECT_FALSE(fitTurnedBy(2.01, datasheet.SensorCenter(), 0.303).rotationOk);
  EXPECT_TRUE(fitTurnedBy(-1.99, datasheet.SensorCenter(), 0.303).rotationOk);
  EXPECT_NEAR(fitTurnedBy(-1.99, datasheet.SensorCenter(), 0.303).rotationAngle, -1.99, 1e-9);
  // 0.33 is 0.027 metres too far and exceeds the limit of 0.02; 0.29 is 0.013 too near and passes.
  EXPECT_FALSE(fitTurnedBy(0, datasheet.SensorCenter(), 0.33).distanceOk);
  EXPECT_TRUE(fitTurnedBy(0, datasheet.SensorCenter(), 0.29).distanceOk);

  // 100 pixels right of the centre at 799.5 are 100 * 0.0028 = 0.28 mm, above both the axis limit
  // and the total limit. This single failed check is enough to clear allOk.
  const auto offCentre = fitTurnedBy(0, {899.5, 599.5}, 0.303);
  EXPECT_NEAR(offCentre.offsetX.value, 0.28, 1e-12);
  EXPECT_EQ(offCentre.offsetX.limit, 0.18);
  EXPECT_EQ(offCentre.offsetTotal.limit, 0.25);
  EXPECT_EQ(offCentre.offsetY.unit, "mm");
  EXPECT_FALSE(offCentre.centred);
  EXPECT_FALSE(offCentre.allOk);
}

TEST(CameraCalibrationTest, AFitOfATypeWithoutLensModelIsRefused) {
  // The empty corner list agrees with this type's board of 0 by 0 corners, so the type is what
  // gets refused.
  EXPECT_THROW(CameraCalibration::FindPrincipalPoint(CameraSpec(CameraSpec::Undetermined), {}), std::runtime_error);
}

}  // namespace
