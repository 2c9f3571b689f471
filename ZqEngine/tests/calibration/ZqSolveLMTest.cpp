// The lens fits: parameter layout, and fits to corners projected through each lens model.
#include <core/calibration/ZqSolveLM.h>

#include "ChessboardRendering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace {

using calibrationtest::LensModel;
using calibrationtest::NominalPose;

ZqEstimationFlags Flags(uint32_t bits) { return ZqEstimationFlags{bits}; }

// The corners of the type's board under its nominal pose turned by `tilt`, through its lens
// around the sensor centre moved by `offset`.
std::vector<ZqPoint2<double>> Corners(const CameraSpec& datasheet, ZqPoint2<double> offset,
                                      calibrationtest::Vec3 tilt) {
  // The corners go through the test's own lens model, with the principal point already moved, so
  // the solver has to recover an offset that its starting values do not contain.
  const LensModel lens(datasheet, datasheet.SensorCenter() + offset);
  const calibrationtest::BoardPose pose = NominalPose(datasheet, tilt);
  const calibrationtest::Mat3 rotation = calibrationtest::RotationOf(pose.rotation);
  std::vector<ZqPoint2<double>> corners;
  for (const ZqPoint3<double>& corner : datasheet.CalcBoardCenteredCornerPositions()) {
    calibrationtest::Vec3 camera =
        calibrationtest::Times(rotation, calibrationtest::Vec3{corner.x, corner.y, corner.z});
    // Just the distance along the camera axis is added, so a fit should find the board without a
    // sideways shift.
    camera[2] += pose.translation[2];
    corners.push_back(lens.Project(camera));
  }
  return corners;
}

// The common starting point of the fits: principal point at the sensor centre, a quarter turn
// about z and no tilt, the board straight ahead at its nominal distance. What Corners adds as
// offset and tilt is what a fit has to find. std::nullopt stands for a model that is given no
// coefficients.
ZqEstimationValues Initial(const CameraSpec& datasheet, std::optional<std::vector<double>> coefficients) {
  ZqEstimationValues values;
  values.principalPoint = datasheet.SensorCenter();
  values.focalLength = datasheet.LensFocalLength();
  values.rotationVector = {0, 0, M_PI / 2};
  values.translation = {0, 0, datasheet.ChessboardDistance()};
  values.distortionCoefficients = std::move(coefficients);
  return values;
}

TEST(ZqSolveLMTest, ParameterCountsAndLayout) {
  ZqSolveFisheyeLM fisheye;
  ZqSolveStandardLM standard;
  ZqSolveLutLM table;
  struct Case {
    // A set bit keeps a part fixed and out of the parameter vector: 1 the distance, 2 the focal
    // length, 4 the principal point, 8 the distortion coefficients.
    uint32_t flags;
    int fisheye;
    int standard;
    int table;
  };
  // With no bit set there are three rotations, three translations, the focal length and two
  // principal point coordinates, nine in all, plus four coefficients for the fisheye, three for
  // the standard and none for the table model. Flags 10 takes away focal length and coefficients,
  // which leaves 8 for each model; flags 15 leaves the rotation and the sideways translation, 5.
  const Case cases[] = {{0, 13, 12, 9}, {15, 5, 5, 5}, {10, 8, 8, 8}, {2, 12, 11, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(fisheye.GetNumberOfParametersToEstimate(Flags(c.flags)), c.fisheye);
    EXPECT_EQ(standard.GetNumberOfParametersToEstimate(Flags(c.flags)), c.standard);
    EXPECT_EQ(table.GetNumberOfParametersToEstimate(Flags(c.flags)), c.table);
  }

  const CameraSpec datasheet(CameraSpec::AptinaDSL209);
  const ZqEstimationValues values = Initial(datasheet, datasheet.DistortionCoefficients());
  // The order is rotation, translation, focal length, principal point, coefficients, and a fixed
  // part leaves no gap. Here the principal point therefore follows the distance of 0.303 directly.
  EXPECT_EQ(fisheye.Pack(values, Flags(10)), (std::vector<double>{0, 0, M_PI / 2, 0, 0, 0.303, 799.5, 599.5}));
  const std::vector<double> all = fisheye.Pack(values, Flags(0));
  // Asserted, because the next lines index up to the last element.
  ASSERT_EQ(all.size(), 13u);
  EXPECT_EQ(all[6], 597.5);
  EXPECT_EQ(all[9], datasheet.DistortionCoefficients()[0]);
  EXPECT_EQ(all[12], datasheet.DistortionCoefficients()[3]);
  // A list longer than the model takes is cut at the vector's end.
  EXPECT_EQ(table.Pack(values, Flags(2)).size(), 8u);

  // Without the distance the principal point moves up one place.
  EXPECT_EQ(fisheye.Pack(values, Flags(11)), (std::vector<double>{0, 0, M_PI / 2, 0, 0, 799.5, 599.5}));
}

TEST(ZqSolveLMTest, RootMeanSquare) {
  const std::vector<double> residuals{3, 4};
  // The mean is taken over the single residuals, not over points: (9 + 16) / 2 = 12.5.
  EXPECT_NEAR(ZqSolveLM::ComputeRmse(residuals), std::sqrt(12.5), 1e-12);
  // Without residuals there is no mean; the result is NaN and not a zero that would look like a
  // perfect fit.
  EXPECT_TRUE(std::isnan(ZqSolveLM::ComputeRmse({})));
}

TEST(ZqSolveLMTest, EachModelFindsThePrincipalPointAndPose) {
  const ZqPoint2<double> offset{23.5, -14.25};
  const calibrationtest::Vec3 tilt{0.01, -0.015, 0.004};
  struct Case {
    CameraSpec::CameraType type;
    std::unique_ptr<ZqSolveLM> solver;
    uint32_t flags;
  };
  // A plain array, since the unique_ptr members cannot be copied out of a std::vector's
  // initializer list. The table model has no coefficients to hold, so its flags fix the focal
  // length alone.
  Case cases[3] = {{CameraSpec::AptinaDSL235, std::make_unique<ZqSolveFisheyeLM>(), 10},
                   {CameraSpec::OV5640AF, std::make_unique<ZqSolveStandardLM>(), 10},
                   {CameraSpec::LIAR1335C097H, std::make_unique<ZqSolveLutLM>(), 2}};
  for (Case& c : cases) {
    const CameraSpec datasheet(c.type);
    SCOPED_TRACE(datasheet.LensTypeName());
    // Stays empty for the table model, which works without coefficients.
    std::optional<std::vector<double>> coefficients;
    if (c.type == CameraSpec::OV5640AF) {
      const std::vector<double> k = datasheet.DistortionCoefficients();
      // The standard model estimates three coefficients, taken from positions 0, 1 and 4 of the
      // datasheet's five. Positions 2 and 3 are left out and come back as zeros in the result.
      coefficients = std::vector<double>{k[0], k[1], k[4]};
    } else if (c.type == CameraSpec::AptinaDSL235) {
      coefficients = datasheet.DistortionCoefficients();
    }
    const ZqEstimationResult result =
        c.solver->Solve(Corners(datasheet, offset, tilt), Initial(datasheet, coefficients), Flags(c.flags), c.type);
    // The corners come from the same kind of lens without noise, so the remaining error is that of
    // the numerics and of where the iteration stops.
    EXPECT_LT(result.rmsError, 1e-3);
    EXPECT_GT(result.iterations, 0);
    // Each corner gives two residuals, one per image axis.
    EXPECT_EQ(result.residuals.size(), 2 * datasheet.CalcBoardCenteredCornerPositions().size());
    EXPECT_LT((result.estimate.principalPoint - (datasheet.SensorCenter() + offset)).Abs(), 0.01);
    EXPECT_NEAR(result.estimate.translation.z, datasheet.ChessboardDistance(), 1e-5);
    // The true rotation is computed again from the same tilt that was used for the corners.
    const calibrationtest::Vec3 rotation = NominalPose(datasheet, tilt).rotation;
    EXPECT_NEAR(result.estimate.rotationVector.x, rotation[0], 1e-5);
    EXPECT_NEAR(result.estimate.rotationVector.y, rotation[1], 1e-5);
    EXPECT_NEAR(result.estimate.rotationVector.z, rotation[2], 1e-5);
    // Exact equality is meant: a fixed value has to pass through the fit untouched and not merely
    // come back close.
    EXPECT_EQ(result.estimate.focalLength, datasheet.LensFocalLength());
    if (c.type == CameraSpec::OV5640AF) {
      const std::vector<double> k = datasheet.DistortionCoefficients();
      EXPECT_EQ(*result.estimate.distortionCoefficients, (std::vector<double>{k[0], k[1], 0, 0, k[4]}));
    } else if (c.type == CameraSpec::LIAR1335C097H) {
      EXPECT_FALSE(result.estimate.distortionCoefficients.has_value());
    } else {
      EXPECT_EQ(*result.estimate.distortionCoefficients, datasheet.DistortionCoefficients());
    }
  }
}

TEST(ZqSolveLMTest, AFreeStandardFitReturnsFiveCoefficients) {
  const CameraSpec datasheet(CameraSpec::OV9724RADA);
  const std::vector<double> k = datasheet.DistortionCoefficients();
  ZqSolveStandardLM solver;
  // Flag 2 fixes just the focal length, so the three coefficients move along with pose and
  // principal point, eleven parameters in all.
  const ZqEstimationResult result =
      solver.Solve(Corners(datasheet, {5, 5}, {0, 0, 0}), Initial(datasheet, std::vector<double>{k[0], k[1], k[4]}),
                   Flags(2), datasheet.GetType());
  ASSERT_EQ(result.estimate.distortionCoefficients->size(), 5u);
  // The free fit, too, is widened from three coefficients to five, with zeros in the places it
  // does not estimate. The fitted values are not compared; the small error below vouches for them.
  EXPECT_EQ((*result.estimate.distortionCoefficients)[2], 0);
  EXPECT_EQ((*result.estimate.distortionCoefficients)[3], 0);
  EXPECT_LT(result.rmsError, 0.01);
}

TEST(ZqSolveLMTest, FitsWithoutTheirCoefficientsFail) {
  const CameraSpec datasheet(CameraSpec::AptinaDSL209);
  const auto corners = Corners(datasheet, {0, 0}, {0, 0, 0});
  ZqSolveFisheyeLM fisheye;
  // The flags hold the coefficients fixed, yet they are still needed to project the corners, so
  // leaving them out is an error and not the same as having no distortion.
  EXPECT_THROW(fisheye.Solve(corners, Initial(datasheet, std::nullopt), Flags(10), datasheet.GetType()),
               std::bad_optional_access);
  ZqSolveStandardLM standard;
  EXPECT_THROW(standard.Solve(corners, Initial(datasheet, std::nullopt), Flags(10), datasheet.GetType()),
               std::bad_optional_access);
  // One image point per board corner.
  EXPECT_THROW(
      fisheye.Solve({{1, 2}}, Initial(datasheet, datasheet.DistortionCoefficients()), Flags(10), datasheet.GetType()),
      std::invalid_argument);
  // Corners and starting values are valid here, so the exception is due to the camera type alone,
  // for which there is no entry.
  EXPECT_THROW(fisheye.Solve(corners, Initial(datasheet, datasheet.DistortionCoefficients()), Flags(10),
                             static_cast<CameraSpec::CameraType>(8)),
               std::out_of_range);
}

}  // namespace
