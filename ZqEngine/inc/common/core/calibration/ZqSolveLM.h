#pragma once

#include <core/calibration/CameraSpec.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The starting values of a lens fit and its estimate.
struct ZqEstimationValues {
  // Pixels.
  ZqPoint2<double> principalPoint;
  // Pixels, both axes.
  double focalLength = 0;
  // The board's rotation relative to the camera: axis times angle in radians.
  ZqPoint3<double> rotationVector;
  // The board's centre in the camera frame, metres; z along the optical axis.
  ZqPoint3<double> translation;
  // Fisheye: k1 to k4. Standard: k1, k2, k3 in, k1, k2, 0, 0, k3 out. Table model: none.
  std::optional<std::vector<double>> distortionCoefficients;
};

// A set flag keeps that value at its starting value; rotation and the translation's x and y are
// always estimated.
struct ZqEstimationFlags {
  static constexpr uint32_t fixDistance = 1;
  static constexpr uint32_t fixFocalLength = 2;
  static constexpr uint32_t fixPrincipalPoint = 4;
  static constexpr uint32_t fixDistortion = 8;

  uint32_t bits = 0;

  bool Has(uint32_t flag) const { return (bits & flag) != 0; }
};

struct ZqEstimationResult {
  // Root mean square of the final residuals, pixels.
  double rmsError = 0;
  // Iterations of the Levenberg-Marquardt run.
  int32_t iterations = 0;
  // Two per board corner, x then y.
  std::vector<double> residuals;
  // Fixed values carried over from the starting values.
  ZqEstimationValues estimate;
};

// Fits the board pose and the camera's intrinsic values to the detected corners of a type's test
// chessboard by Levenberg-Marquardt (at most 1000 iterations), minimising the reprojection error
// in pixels. The image points are one per board corner in the board model's order. The
// fisheye and standard models need exactly four and three coefficients
// (std::bad_optional_access without a list); a type without a table entry throws
// std::out_of_range. Stateless; any thread.
class ZqSolveLM {
 public:
  virtual ~ZqSolveLM() = default;
  virtual ZqEstimationResult Solve(const std::vector<ZqPoint2<double>>& imagePoints, const ZqEstimationValues& initial,
                                   const ZqEstimationFlags& flags, const CameraSpec::CameraType& cameraType) = 0;
  virtual int32_t GetNumberOfParametersToEstimate(const ZqEstimationFlags& flags) = 0;

  // The parameter vector: rotation, translation x and y, then the values the flags leave free
  // (distance, focal length, principal point, coefficients), zero-filled to the model's count.
  std::vector<double> Pack(const ZqEstimationValues& values, const ZqEstimationFlags& flags);
  // sqrt(sum of squares / count); NaN for no values.
  static double ComputeRmse(std::span<const double> residuals);
};

// OpenCV's fisheye projection with four coefficients.
class ZqSolveFisheyeLM : public ZqSolveLM {
 public:
  ZqEstimationResult Solve(const std::vector<ZqPoint2<double>>& imagePoints, const ZqEstimationValues& initial,
                           const ZqEstimationFlags& flags, const CameraSpec::CameraType& cameraType) override;
  int32_t GetNumberOfParametersToEstimate(const ZqEstimationFlags& flags) override;
};

// OpenCV's pinhole projection with the radial coefficients k1, k2, k3.
class ZqSolveStandardLM : public ZqSolveLM {
 public:
  ZqEstimationResult Solve(const std::vector<ZqPoint2<double>>& imagePoints, const ZqEstimationValues& initial,
                           const ZqEstimationFlags& flags, const CameraSpec::CameraType& cameraType) override;
  int32_t GetNumberOfParametersToEstimate(const ZqEstimationFlags& flags) override;
};

// The distortion-free pinhole projection against corners undistorted through the type's
// distortion table.
class ZqSolveLutLM : public ZqSolveLM {
 public:
  ZqEstimationResult Solve(const std::vector<ZqPoint2<double>>& imagePoints, const ZqEstimationValues& initial,
                           const ZqEstimationFlags& flags, const CameraSpec::CameraType& cameraType) override;
  int32_t GetNumberOfParametersToEstimate(const ZqEstimationFlags& flags) override;
};
