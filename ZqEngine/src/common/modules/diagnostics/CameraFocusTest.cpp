/*
 * Judges whether a camera is in focus from one picture of a chessboard. AnalyzeImage finds the
 * board, checks the camera's pose, then undistorts and straightens the picture and measures the
 * sharpness at the corners found there. TallyCornersOutOfFocus condenses the corners that miss
 * their thresholds into three figures, and Decide compares these with the datasheet's limits. A
 * step that fails ends the analysis early, before the figures are filled in. The serializer turns
 * a result into a key-value list with the picture embedded.
 */
#include <modules/diagnostics/CameraFocusTest.h>

#include <core/calibration/CameraSpec.h>
#include <core/calibration/ZemaxHelper.h>
#include <core/cameraqa/CameraQA.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/image/ZqOpenCVUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* OutcomeText(FocusTestOutcome outcome) {
  switch (outcome) {
    case FocusTestOutcome::Passed:
      return "passed";
    case FocusTestOutcome::ChessboardNotFound:
      return "chessboardNotFound";
    case FocusTestOutcome::RotatedChessboardNotFound:
      return "rotatedChessboardNotFound";
    case FocusTestOutcome::InvalidPositionOrPose:
      return "invalidPositionOrPose";
    case FocusTestOutcome::ExceededCornersNotInFocus:
      return "exceededCornersNotInFocus";
    case FocusTestOutcome::ExceededMaxNegativeDiff:
      return "exceededMaxNegativeDiff";
    case FocusTestOutcome::ExceededAccumulatedNegativeDiff:
      return "exceededAccumulatedNegativeDiff";
  }
  throw std::runtime_error("Unknown camera focus test result enumeration");
}

ZqKeyValueList FiguresAsList(const FocusFigures& figures) {
  ZqKeyValueList list;
  list.Add({"cornersNotInFocus", static_cast<int64_t>(figures.cornersNotInFocus)});
  list.Add({"maxNegativeDiff", figures.maxNegativeDiff});
  list.Add({"accumulatedNegativeDiff", figures.accumulatedNegativeDiff});
  return list;
}

}  // namespace

FocusAnalysisResult CameraFocusTest::AnalyzeImage(const RawRgbImage& image, const CameraSpec& datasheet) {
  const FocusTestLimits limits = CameraThreshold::GetFocusTestLimits(datasheet);
  FocusAnalysisResult result;
  // Filled in before the first return, so results that end early carry the limits too.
  result.threshold = {limits.maxFailedPoints, limits.maxSingleShortfall, limits.maxTotalShortfall};
  const RawRgbImage swapped = ZqOpenCVUtils::RgbToBgr(image);
  const CameraCalibration::AnalysisResult analysis = CameraCalibration::AnalyzeImage(image, datasheet);
  if (!analysis.chessboardFound) return result;
  // Kept before the check, so a rejected pose can still be reported.
  result.calibration = analysis.pose;
  if (!analysis.pose.allOk) {
    result.type = FocusTestOutcome::InvalidPositionOrPose;
    return result;
  }
  const RawRgbImage undistorted = ZemaxHelper::Undistort(swapped, analysis.principalPoint, datasheet.GetType(), true);
  const RawRgbImage turned =
      CameraQA::RotateImageAroundCenter(undistorted, ZqAngle<double>::Deg(analysis.pose.rotationAngle));
  // Searched again, because undistorting and turning have moved the corners; the positions from
  // the first search no longer fit this picture.
  const ChessboardResult straightened = CameraCalibration::FindChessboard(turned, datasheet);
  if (!straightened.found) {
    result.type = FocusTestOutcome::RotatedChessboardNotFound;
    return result;
  }
  // The sharpness comes from the straightened picture, the corner positions from the given one.
  std::vector<CameraQA::ChessboardCornerWithFocus> corners =
      CameraQA::EstimateChessboardFocus(turned, straightened.corners);
  // The two searches may find different numbers of corners. They are paired by index up to the
  // shorter list, so both need the same corner order: 54 and 50 corners give 50 pairs.
  const size_t count = std::min(corners.size(), analysis.corners.size());
  corners.resize(count);
  for (size_t i = 0; i < count; ++i) corners[i].corner = analysis.corners[i];
  const auto checked = CameraQA::CheckFocusValues(
      CameraQA::CalcDistanceToPrincipalPoint(corners, analysis.principalPoint), datasheet.FocusThresholds());

  result.values = TallyCornersOutOfFocus(checked);
  result.type = Decide(*result.values, result.threshold);
  return result;
}

// A corner exactly on its threshold counts as out of focus with a shortfall of 0. With thresholds
// of 10 and focus values 12, 10 and 7, the figures are 2 corners, a largest shortfall of 3 and a
// sum of 3.
FocusFigures CameraFocusTest::TallyCornersOutOfFocus(
    const std::vector<CameraQA::ChessboardCornerWithFocusThreshold>& corners) {
  FocusFigures values;
  for (const auto& corner : corners) {
    if (corner.focus > corner.threshold) continue;
    const float shortfall = corner.threshold - corner.focus;
    ++values.cornersNotInFocus;
    values.accumulatedNegativeDiff += shortfall;
    // An undefined shortfall stays as the largest: it fails the verdict.
    if (std::isnan(shortfall) || shortfall > values.maxNegativeDiff) values.maxNegativeDiff = shortfall;
  }
  return values;
}

// The first limit broken, in this order, names the outcome; a figure equal to its limit passes.
// The two comparisons of differences are negated because of NaN: NaN > limit is false and would
// let it pass, while !(NaN <= limit) is true and fails it.
FocusTestOutcome CameraFocusTest::Decide(const FocusFigures& values, const FocusFigures& limits) {
  if (values.cornersNotInFocus > limits.cornersNotInFocus) return FocusTestOutcome::ExceededCornersNotInFocus;
  if (!(values.maxNegativeDiff <= limits.maxNegativeDiff)) return FocusTestOutcome::ExceededMaxNegativeDiff;
  if (!(values.accumulatedNegativeDiff <= limits.accumulatedNegativeDiff)) {
    return FocusTestOutcome::ExceededAccumulatedNegativeDiff;
  }
  return FocusTestOutcome::Passed;
}

ZqKeyValueList CameraFocusTestSerialize::Serialize(const FocusTestResult& result) {
  const std::string image =
      ZqCryptoUtils::Base64Encode(JpegCodec::EncodeRawToJpeg(std::make_shared<RawRgbImage>(result.image), 0.95f));
  ZqKeyValueList list;
  list.Add({"result", std::string(OutcomeText(result.type))});
  list.Add({"image", image});
  list.Add({"threshold", FiguresAsList(result.threshold)});
  if (result.values) list.Add({"values", FiguresAsList(*result.values)});
  return list;
}
