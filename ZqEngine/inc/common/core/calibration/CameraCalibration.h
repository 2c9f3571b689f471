#pragma once

#include <core/calibration/CameraSpec.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class RawRgbImage;

struct ChessboardResult {
  // The detector found the whole pattern.
  bool found = false;
  // Full-resolution pixels, row by row as the detector returns them; oriented and refined when
  // found, else the last attempt's.
  std::vector<ZqPoint2<float>> corners;
};

struct PrincipalPointResult {
  // Pixels.
  ZqPoint2<double> principalPoint;
  // Axis times angle in radians.
  ZqPoint3<double> rotationVector;
  // The board's centre in camera coordinates, metres.
  ZqPoint3<double> translation;
  // Pixels.
  double rmsError = 0;
};

struct ThresholdedValue {
  double value = 0;
  double limit = 0;
  std::string unit;
};

enum TiltDirection : int32_t { None = 0, Left = 1, Right = 2, Up = 3, Down = 4 };

// The analysis of one image of the test chessboard taken by a camera of a known type: its inner
// corners, the lens fit of the type (principal point and board pose) and the checks against
// CameraThreshold. A board that is not found is a result, not an error. Stateless; any thread,
// each call with its own image. Images are 8-bit, read as blue-green-red.
class CameraCalibration {
 public:
  struct ChessboardPositionAndPoseResult {
    // Yaw, pitch, roll, degrees.
    ZqPoint3<double> eulerAngles;
    // Metres.
    ZqPoint3<double> translation;
    ZqPoint3<double> rotationVector;
    float expectedDistance = 0;
    float maxDistanceOffset = 0;
    bool distanceOk = false;
    // Degrees.
    double incidenceAngle = 0;
    double incidenceThreshold = 0;
    TiltDirection incidenceDirection = TiltDirection::None;
    bool incidenceOk = false;
    // About the optical axis, degrees.
    double rotationAngle = 0;
    double rotationThreshold = 0;
    bool rotationOk = false;
    // Principal-point offsets, millimetres.
    ThresholdedValue offsetX;
    ThresholdedValue offsetY;
    ThresholdedValue offsetTotal;
    bool centred = false;
    bool allOk = false;
  };

  struct AnalysisResult {
    // Pixels.
    ZqPoint2<double> principalPoint;
    // (-dx, dy) / (half the sensor width), d the offset from the sensor centre.
    ZqPoint2<double> normalizedPrincipalPointOffset;
    // The lens fit's RMS error, pixels.
    double averageReprojectionError = 0;
    std::vector<ZqPoint2<float>> corners;
    bool chessboardFound = false;
    ChessboardPositionAndPoseResult pose;
  };

  struct CompleteAnalysisResult {
    bool success = false;
    ZqKeyValueList values;
  };

  // Search, then orientation and refinement of a found board.
  static ChessboardResult FindChessboard(const RawRgbImage& image, const CameraSpec& datasheet);
  // The lens fit of the type to a whole pattern's corners in FindChessboard's order.
  static PrincipalPointResult FindPrincipalPoint(const CameraSpec& datasheet,
                                                 const std::vector<ZqPoint2<float>>& corners);
  // Throws std::runtime_error "Mismatch between image size and camera sensor size" and
  // "Unexpected pixel size (<n>)" for images the type cannot have taken (three bytes a pixel).
  static AnalysisResult AnalyzeImage(const RawRgbImage& image, const CameraSpec& datasheet);

  // Checks one JPEG frame (extension ".jpg" or ".jpeg") and adds the detection and, for a found
  // board, the pose results to `values`, which holds "CameraLensType". 0 when every check
  // passes, -1 otherwise (also for another extension, `values` then untouched).
  static int ValidateFrame(const std::filesystem::path& file, ZqKeyValueList& values);
  // The settings file names "CameraLensType"; the image is the scratch folder's
  // "input_image.jpg". Writes "output.json" and the annotated "chessboard.jpg" there and
  // returns the principal point and board centre. Unsuccessful (with "Error" for a failed
  // write) for unreadable settings, a size mismatch, a board not found or a failed write.
  // Analyses in this and other processes take turns on the scratch folder.
  static CompleteAnalysisResult PerformCompleteAnalysis(const std::filesystem::path& settings);

  // The steps.
  // Tries the type's detection sizes, largest first.
  static ChessboardResult SearchChessboardCorners(const RawRgbImage& image, const CameraSpec& datasheet);
  // Reverses the list when it starts at the board's end with the smaller x.
  static void OrientChessboardCorners(std::vector<ZqPoint2<float>>& corners);
  static void RefineChessboardCorners(const RawRgbImage& image, const CameraSpec& datasheet,
                                      std::vector<ZqPoint2<float>>& corners);
  // Draws onto the image in place.
  static void DrawDetectedCorners(RawRgbImage& image, const std::vector<ZqPoint2<float>>& corners,
                                  ZqSize2<int> patternSize, bool found);
  // Throws std::runtime_error "The camera centering threshold was not provided in millimeters as
  // expected" for centring limits in another unit.
  static ChessboardPositionAndPoseResult EvaluateChessboardPose(const CameraSpec& datasheet,
                                                                const PrincipalPointResult& fit);
};
