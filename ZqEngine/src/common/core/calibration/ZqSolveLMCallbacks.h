#pragma once

#include <core/calibration/ZqSolveLM.h>

#include <opencv2/calib3d.hpp>

#include <vector>

// The models of the lens fits: how a parameter vector unpacks, and the residuals (projected
// board corner minus reference corner, pixels) with their Jacobian.
class ZqSolveLMCallbackBase : public cv::LMSolver::Callback {
 public:
  enum class Model { Fisheye, Standard, Table };

  ZqSolveLMCallbackBase(Model model, const std::vector<ZqPoint2<double>>& imagePoints,
                        const ZqEstimationValues& initial, const ZqEstimationFlags& flags,
                        CameraSpec::CameraType cameraType);

  bool compute(cv::InputArray param, cv::OutputArray err, cv::OutputArray J) const override;

  // The values of a parameter vector, fixed ones from the starting values.
  ZqEstimationValues Unpack(const double* param) const;
  int32_t PrincipalPointIndexX() const { return mPrincipalPointX; }
  int32_t PrincipalPointIndexY() const { return mPrincipalPointY; }
  static int32_t ParameterCount(Model model, const ZqEstimationFlags& flags);

 private:
  // err (2N values) at param; the projection's Jacobian when `jacobian` is not null.
  void Residuals(const double* param, double* err, cv::Mat* jacobian) const;

  Model mModel;
  std::vector<ZqPoint3<double>> mBoardCorners;
  std::vector<ZqPoint2<double>> mImagePoints;
  ZqEstimationValues mInitial;
  ZqEstimationFlags mFlags;
  std::vector<double> mRealHeights;
  std::vector<double> mRefHeights;
  int32_t mCorners;
  int32_t mPrincipalPointX;
  int32_t mPrincipalPointY;
};

class ZqSolveFisheyeLMCallback : public ZqSolveLMCallbackBase {
 public:
  ZqSolveFisheyeLMCallback(const std::vector<ZqPoint2<double>>& imagePoints, const ZqEstimationValues& initial,
                           const ZqEstimationFlags& flags, CameraSpec::CameraType cameraType)
      : ZqSolveLMCallbackBase(Model::Fisheye, imagePoints, initial, flags, cameraType) {}
};

class ZqSolveStandardLMCallback : public ZqSolveLMCallbackBase {
 public:
  ZqSolveStandardLMCallback(const std::vector<ZqPoint2<double>>& imagePoints, const ZqEstimationValues& initial,
                            const ZqEstimationFlags& flags, CameraSpec::CameraType cameraType)
      : ZqSolveLMCallbackBase(Model::Standard, imagePoints, initial, flags, cameraType) {}
};

class ZqSolveLutLMCallback : public ZqSolveLMCallbackBase {
 public:
  ZqSolveLutLMCallback(const std::vector<ZqPoint2<double>>& imagePoints, const ZqEstimationValues& initial,
                       const ZqEstimationFlags& flags, CameraSpec::CameraType cameraType)
      : ZqSolveLMCallbackBase(Model::Table, imagePoints, initial, flags, cameraType) {}
};
