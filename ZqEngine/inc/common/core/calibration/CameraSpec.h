#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqSize2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One point of a focus threshold curve: at `radius` pixels from the principal point a corner
// needs a focus value above `minFocus`.
struct FocusPoint {
  float radius = 0;
  float minFocus = 0;
};

// The built-in description of a camera module the system calibrates and tests: sensor, lens,
// test chessboard, nominal distortion and focus limits, read from one fixed table that nothing
// changes at run time. Every accessor but GetType throws std::out_of_range ("map::at:  key not
// found") when the held type is not in the table. A small value; any thread.
class CameraSpec {
 public:
  enum CameraType : int32_t {
    Undetermined = 0,
    AptinaDSL209 = 1,
    AptinaDSL235 = 2,
    OV5640FFD105 = 3,
    OV5640AF = 4,
    OV5640FFH105M12 = 5,
    OV9724RADA = 6,
    LIAR1335C097H = 7,
  };

  // No check of the value.
  explicit CameraSpec(CameraType type) : mType(type) {}

  CameraType GetType() const { return mType; }
  std::string LensTypeName() const;
  // Pixels.
  double LensFocalLength() const;
  // Pixels.
  ZqSize2<int> SensorSize() const;
  // ((width - 1) / 2, (height - 1) / 2): the pixel-centre convention of every principal-point
  // offset.
  ZqPoint2<double> SensorCenter() const;
  // Micrometres.
  double PixelSizeUm() const;
  // Metres from the camera to the test chessboard.
  double ChessboardDistance() const;
  // Inner corners per row and number of rows: the pattern size of the corner detector.
  ZqSize2<int> ChessboardSize() const;
  // Metres.
  double ChessboardSquareSize() const;
  // Four fisheye coefficients for wide-angle lenses, else k1, k2, p1, p2, k3; none for types
  // corrected by their distortion table.
  std::vector<double> DistortionCoefficients() const;
  // The lens follows the fisheye model.
  bool IsWideAngle() const;
  std::vector<FocusPoint> FocusThresholds() const;
  // The corners of the board model, row by row, in metres around the board's centre, z = 0.
  std::vector<ZqPoint3<double>> CalcBoardCenteredCornerPositions() const;

  // The type whose lens type name equals `name` exactly; Undetermined otherwise.
  static CameraType CameraTypeFromString(const std::string& name);
  // The type a camera module's part name names (case-sensitive substrings); Undetermined
  // otherwise.
  static CameraType CameraTypeFromPartName(const std::string& partName);

 private:
  CameraType mType;
};

// Helpers of the chessboard detection that depend on the camera type.
class CameraSpecUtil {
 public:
  // Normalised coordinates (x -1 left to 1 right, y 1 top to -1 bottom) to pixels of an image
  // of `size`, in float.
  static ZqPoint2<float> NormalizedToPixels(ZqPoint2<float> point, ZqSize2<int> size);
  // The image sizes the detection tries, largest scale first; empty for unknown types.
  static std::map<float, ZqSize2<int>, std::greater<float>> ScalesMap(CameraSpec::CameraType type);
  // The corner refinement's window half-size.
  static ZqSize2<int> CornerSubPixelSearchWindow(CameraSpec::CameraType type);
};

// Limits on each axis and on the length of the principal point's offset from the sensor centre.
struct CenterOffsetThreshold {
  double axisLimit = 0;
  double totalLimit = 0;
  std::string unit;
};

// The focus test fails on more than maxFailedPoints failed corners, then on a single shortfall
// above maxSingleShortfall, then on a summed shortfall above maxTotalShortfall.
struct FocusTestLimits {
  int32_t maxFailedPoints = 0;
  float maxTotalShortfall = 0;
  float maxSingleShortfall = 0;
};

// The pass limits of the camera checks.
class CameraThreshold {
 public:
  // Millimetres.
  static CenterOffsetThreshold CenterOffset(const CameraSpec& datasheet);
  static ZqAngle<double> MaxRotationAngle();
  static ZqAngle<double> MaxIncidenceAngle();
  static double MaxDistanceOffsetInMeters();
  static FocusTestLimits GetFocusTestLimits(const CameraSpec& datasheet);
};
