/*
 * Judges from one picture of a chessboard how a camera is placed and centred. AnalyzeImage checks
 * the picture, finds the corners, fits principal point and board pose with a solver chosen by
 * lens, and compares the fit with the limits. The steps depend on their order: corners are found
 * on scaled copies, brought back to full size, put into a fixed direction and only then refined
 * and fitted. Data passes between the steps only through arguments and results.
 */
#include <core/calibration/CameraCalibration.h>

#include <core/calibration/ZqSolveLM.h>

#include <zqf/geometry/ZqGeometry.h>
#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqOpenCVUtils.h>
#include "CalibrationMat.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;

std::vector<cv::Point2f> ToCv(const std::vector<ZqPoint2<float>>& corners) {
  std::vector<cv::Point2f> result;
  result.reserve(corners.size());
  for (const ZqPoint2<float>& corner : corners) {
    result.emplace_back(corner.x, corner.y);
  }
  return result;
}

ZqMatrix3x3<double> ToMatrix(const cv::Matx33d& m) {
  return {m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2)};
}

ZqPoint3<double> Degrees(const ZqPoint3<double>& radians) {
  return {radians.x * kRadiansToDegrees, radians.y * kRadiansToDegrees, radians.z * kRadiansToDegrees};
}

}  // namespace

ChessboardResult CameraCalibration::SearchChessboardCorners(const RawRgbImage& image, const CameraSpec& datasheet) {
  ChessboardResult result;
  const ZqSize2<int> pattern = datasheet.ChessboardSize();
  // Tries the scales in the order of the map and stops at the first that shows the whole pattern.
  for (const auto& [scale, size] : CameraSpecUtil::ScalesMap(datasheet.GetType())) {
    const cv::Mat source = CalibrationMatOver(image);
    cv::Mat resized;
    cv::resize(source, resized, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
    std::vector<cv::Point2f> corners;
    const bool found = cv::findChessboardCorners(resized, cv::Size(pattern.width, pattern.height), corners,
                                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE);
    // Corners are found in the scaled copy but needed in pixels of the full picture. At scale 0.5
    // a corner at (100, 40) becomes (200, 80).
    const float inverse = 1.0f / scale;
    // Drops what a failed attempt at the previous scale left behind. If no scale succeeds, the
    // corners of the last attempt remain, with found not set.
    result.corners.clear();
    for (const cv::Point2f& corner : corners) {
      result.corners.push_back({corner.x * inverse, corner.y * inverse});
    }
    if (found) {
      result.found = true;
      break;
    }
  }
  return result;
}

void CameraCalibration::OrientChessboardCorners(std::vector<ZqPoint2<float>>& corners) {
  // Detection may start at either end of the board. The list must begin at the larger x, because
  // the fit starts from a fixed rotation and would be half a turn off otherwise. First x 100 and
  // last x 900 is reversed; equal values stay.
  if (!corners.empty() && corners.front().x < corners.back().x) {
    std::reverse(corners.begin(), corners.end());
  }
}

void CameraCalibration::RefineChessboardCorners(const RawRgbImage& image, const CameraSpec& datasheet,
                                                std::vector<ZqPoint2<float>>& corners) {
  if (corners.empty()) {
    return;
  }
  // cornerSubPix needs a single channel. The grey picture must stay alive during the call, since
  // the matrix only refers to its bytes.
  const RawRgbImage grey = ZqOpenCVUtils::BgrToGray(image);
  std::vector<cv::Point2f> refined = ToCv(corners);
  const ZqSize2<int> window = CameraSpecUtil::CornerSubPixelSearchWindow(datasheet.GetType());
  // The size (-1, -1) means no excluded zone in the middle of the window. With an epsilon this
  // small, the 100 iterations bound the work.
  cv::cornerSubPix(CalibrationMatOver(grey), refined, cv::Size(window.width, window.height), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 2.220446049250313e-16));
  for (size_t i = 0; i < corners.size(); ++i) {
    corners[i] = {refined[i].x, refined[i].y};
  }
}

ChessboardResult CameraCalibration::FindChessboard(const RawRgbImage& image, const CameraSpec& datasheet) {
  ChessboardResult result = SearchChessboardCorners(image, datasheet);
  if (result.found) {
    OrientChessboardCorners(result.corners);
    RefineChessboardCorners(image, datasheet, result.corners);
  }
  return result;
}

void CameraCalibration::DrawDetectedCorners(RawRgbImage& image, const std::vector<ZqPoint2<float>>& corners,
                                            ZqSize2<int> patternSize, bool found) {
  // The matrix shares the picture's bytes, so the drawing changes the caller's picture.
  cv::Mat target = CalibrationMatOver(image);
  cv::drawChessboardCorners(target, cv::Size(patternSize.width, patternSize.height), ToCv(corners), found);
}

PrincipalPointResult CameraCalibration::FindPrincipalPoint(const CameraSpec& datasheet,
                                                           const std::vector<ZqPoint2<float>>& corners) {
  const CameraSpec::CameraType type = datasheet.GetType();
  // This camera type is solved by the table solver and gets no distortion coefficients; it is
  // tested before the wide-angle question.
  const bool table = type == CameraSpec::LIAR1335C097H;
  ZqEstimationValues initial;
  initial.principalPoint = datasheet.SensorCenter();
  initial.focalLength = datasheet.LensFocalLength();
  // Starts from a quarter turn about the optical axis, which EvaluateChessboardPose takes out
  // again.
  initial.rotationVector = {0, 0, 1.5707963267948966};
  initial.translation = {0, 0, datasheet.ChessboardDistance()};
  const std::vector<double> coefficients = datasheet.DistortionCoefficients();
  std::unique_ptr<ZqSolveLM> solver;
  if (table) {
    solver = std::make_unique<ZqSolveLutLM>();
  } else if (datasheet.IsWideAngle()) {
    initial.distortionCoefficients = coefficients;
    solver = std::make_unique<ZqSolveFisheyeLM>();
  } else {
    // Index 4 is read below, so fewer than five coefficients cannot be used. From {a, b, c, d, e}
    // the solver gets {a, b, e}.
    if (coefficients.size() < 5) {
      throw std::runtime_error("No lens model for camera type " + datasheet.LensTypeName());
    }
    initial.distortionCoefficients = std::vector<double>{coefficients[0], coefficients[1], coefficients[4]};
    solver = std::make_unique<ZqSolveStandardLM>();
  }
  ZqEstimationFlags flags;
  // The focal length stays at its datasheet value for every lens; the distortion is held as well,
  // except for the table solver.
  flags.bits =
      table ? ZqEstimationFlags::fixFocalLength : ZqEstimationFlags::fixFocalLength | ZqEstimationFlags::fixDistortion;
  std::vector<ZqPoint2<double>> points(corners.begin(), corners.end());
  const ZqEstimationResult solved = solver->Solve(points, initial, flags, type);
  PrincipalPointResult result;
  result.principalPoint = solved.estimate.principalPoint;
  result.rotationVector = solved.estimate.rotationVector;
  result.translation = solved.estimate.translation;
  result.rmsError = solved.rmsError;
  return result;
}

CameraCalibration::ChessboardPositionAndPoseResult CameraCalibration::EvaluateChessboardPose(
    const CameraSpec& datasheet, const PrincipalPointResult& fit) {
  ChessboardPositionAndPoseResult pose;
  cv::Matx33d rotation;
  cv::Rodrigues(cv::Vec3d(fit.rotationVector.x, fit.rotationVector.y, fit.rotationVector.z), rotation);
  // Takes out the board's nominal quarter turn about the optical axis.
  const cv::Matx33d quarterTurn(0, 1, 0, -1, 0, 0, 0, 0, 1);
  // A fit equal to the starting rotation gives the identity here, and so zero angles.
  const cv::Matx33d board = rotation * quarterTurn;
  pose.eulerAngles = Degrees(ZqGeometry::EulerAnglesFromRotYXZ(ToMatrix(board)));
  pose.translation = fit.translation;
  pose.rotationVector = fit.rotationVector;

  pose.expectedDistance = float(datasheet.ChessboardDistance());
  pose.maxDistanceOffset = float(CameraThreshold::MaxDistanceOffsetInMeters());
  pose.distanceOk = std::fabs(datasheet.ChessboardDistance() - fit.translation.z) < 0.02;

  // The rotation vector points along the axis of the turn. For a board that is only turned about
  // the optical axis it is parallel to z and the angle is 0; tilting the board moves it away.
  pose.incidenceAngle = ZqGeometry::AngleBetween({0, 0, 1}, fit.rotationVector).Deg();
  pose.incidenceThreshold = CameraThreshold::MaxIncidenceAngle().Deg();
  pose.incidenceOk = pose.incidenceAngle < pose.incidenceThreshold;

  // The transpose of a rotation is its inverse. The larger of the two tilts names the direction,
  // and a tie goes to y: x 3 and y -1 give Right, x 1 and y -2 give Down.
  const ZqPoint3<double> tilt = Degrees(ZqGeometry::EulerAnglesFromRotYXZ(ToMatrix(board.t())));
  if (std::fabs(tilt.x) > std::fabs(tilt.y)) {
    pose.incidenceDirection = tilt.x > 0 ? TiltDirection::Right : TiltDirection::Left;
  } else {
    pose.incidenceDirection = tilt.y < 0 ? TiltDirection::Down : TiltDirection::Up;
  }

  pose.rotationAngle = pose.eulerAngles.z;
  pose.rotationThreshold = CameraThreshold::MaxRotationAngle().Deg();
  // Both limits are exclusive, so an angle exactly at the threshold fails.
  pose.rotationOk = -pose.rotationThreshold < pose.rotationAngle && pose.rotationAngle < pose.rotationThreshold;

  // Pixels times micrometres, divided by 1000, gives millimetres: 20 pixels of 3 micrometres are
  // 0.06 mm.
  const ZqPoint2<double> offset = (fit.principalPoint - datasheet.SensorCenter()) * (datasheet.PixelSizeUm() / 1000);
  const double length = offset.Abs();
  const CenterOffsetThreshold limits = CameraThreshold::CenterOffset(datasheet);
  // The offsets are in millimetres, so limits in another unit must not be compared with them.
  if (limits.unit != "mm") {
    throw std::runtime_error("The camera centering threshold was not provided in millimeters as expected");
  }
  pose.offsetX = {std::fabs(offset.x), limits.axisLimit, limits.unit};
  pose.offsetY = {std::fabs(offset.y), limits.axisLimit, limits.unit};
  pose.offsetTotal = {length, limits.totalLimit, limits.unit};
  pose.centred =
      length < limits.totalLimit && std::fabs(offset.x) < limits.axisLimit && std::fabs(offset.y) < limits.axisLimit;
  pose.allOk = pose.distanceOk && pose.incidenceOk && pose.rotationOk && pose.centred;
  return pose;
}

CameraCalibration::AnalysisResult CameraCalibration::AnalyzeImage(const RawRgbImage& image,
                                                                  const CameraSpec& datasheet) {
  const ZqSize2<int> sensor = datasheet.SensorSize();
  // The fit is compared with the sensor centre in pixels, which only makes sense for a picture of
  // the full sensor size.
  if (image.size.width != sensor.width || image.size.height != sensor.height) {
    throw std::runtime_error("Mismatch between image size and camera sensor size");
  }
  if (image.pixelSize != 3) {
    throw std::runtime_error("Unexpected pixel size (" + std::to_string(image.pixelSize) + ")");
  }
  AnalysisResult result;
  const ChessboardResult board = FindChessboard(image, datasheet);
  if (!board.found) {
    return result;
  }
  const PrincipalPointResult fit = FindPrincipalPoint(datasheet, board.corners);
  result.pose = EvaluateChessboardPose(datasheet, fit);
  result.chessboardFound = true;
  result.corners = board.corners;
  result.principalPoint = fit.principalPoint;
  result.averageReprojectionError = fit.rmsError;
  const ZqPoint2<double> d = (fit.principalPoint - datasheet.SensorCenter()) / (0.5 * sensor.width);
  // Both axes are divided by half the width, so they keep a common scale. With a width of 4000, an
  // offset of (20, -10) becomes (0.01, -0.005) and is stored as (-0.01, -0.005).
  result.normalizedPrincipalPointOffset = {-d.x, d.y};
  return result;
}
