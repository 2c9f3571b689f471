#pragma once

#include <core/calibration/CameraCalibration.h>
#include <core/cameraqa/CameraQA.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <optional>
#include <vector>

class CameraSpec;

// Texts: "passed", "chessboardNotFound", "rotatedChessboardNotFound", "invalidPositionOrPose",
// "exceededCornersNotInFocus", "exceededMaxNegativeDiff", "exceededAccumulatedNegativeDiff".
enum class FocusTestOutcome : int32_t {
  Passed = 0,
  ChessboardNotFound = 1,
  RotatedChessboardNotFound = 2,
  InvalidPositionOrPose = 3,
  ExceededCornersNotInFocus = 4,
  ExceededMaxNegativeDiff = 5,
  ExceededAccumulatedNegativeDiff = 6,
};

// The focus test's limits, or what it measured: corners out of focus, the largest shortfall at
// one corner and the sum of the shortfalls (in focus values).
struct FocusFigures {
  int32_t cornersNotInFocus = 0;
  float maxNegativeDiff = 0;
  float accumulatedNegativeDiff = 0;
};

struct FocusAnalysisResult {
  FocusTestOutcome type = FocusTestOutcome::ChessboardNotFound;
  FocusFigures threshold;
  // Present once the sharpness was evaluated.
  std::optional<FocusFigures> values;
  // Present once the chessboard was found in the given image.
  std::optional<CameraCalibration::ChessboardPositionAndPoseResult> calibration;
};

// The image analysed (after any turn) with its analysis. A plain value.
struct FocusTestResult {
  RawRgbImage image;
  FocusTestOutcome type = FocusTestOutcome::ChessboardNotFound;
  FocusFigures threshold;
  std::optional<FocusFigures> values;
  std::optional<CameraCalibration::ChessboardPositionAndPoseResult> calibration;
};

// Whether a camera looking at the test chessboard is in focus: the board is found, the picture
// undistorted and straightened, the sharpness at every corner compared with the camera type's
// curve at the corner's distance from the principal point; the corners that fall short (a
// sharpness not above the threshold) are counted and their shortfalls summed against fixed
// limits, first match wins. Failed outcomes are results; errors of the calibration analysis
// (image size, pixel size) and of the curve look-up are exceptions. Stateless; any thread.
class CameraFocusTest {
 public:
  // The image is RGB, 3 bytes a pixel, of the camera sensor's size.
  static FocusAnalysisResult AnalyzeImage(const RawRgbImage& image, const CameraSpec& datasheet);

  // The steps behind the verdict. The corners whose focus is not above their threshold (equal,
  // or against an undefined threshold): their count, largest and summed shortfall (0 without).
  static FocusFigures TallyCornersOutOfFocus(const std::vector<CameraQA::ChessboardCornerWithFocusThreshold>& corners);
  // First match wins: more corners than allowed, a largest shortfall above its limit (or
  // undefined), a sum above its limit; else Passed. A figure equal to its limit passes.
  static FocusTestOutcome Decide(const FocusFigures& values, const FocusFigures& limits);
};

class CameraFocusTestSerialize {
 public:
  // "result" (the outcome's text), "image" (JPEG of quality 0.95 as Base64), "threshold" and,
  // when measured, "values" (each "cornersNotInFocus", "maxNegativeDiff",
  // "accumulatedNegativeDiff"). Throws std::runtime_error "Unknown camera focus test result
  // enumeration" for an outcome outside the seven.
  static ZqKeyValueList Serialize(const FocusTestResult& result);
};
