/*
 * Fits the pose of a calibration board, and optionally focal length, principal point and lens
 * distortion, to observed corner positions with OpenCV's Levenberg-Marquardt solver. A Solve
 * method packs the starting values into a flat vector, SolveWith runs the solver on a callback
 * that supplies residuals and Jacobian, and Unpack turns the final vector back into named values.
 * Pack, Unpack, the columns filled in compute and the principal point indices share one parameter
 * order that depends on the flags, so a change to one has to be made in all of them.
 */
#include <core/calibration/ZqSolveLM.h>

#include "ZqSolveLMCallbacks.h"

#include <core/calibration/ZemaxHelper.h>

#include <zqf/log/ZqLog.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using Model = ZqSolveLMCallbackBase::Model;

// Columns of the projection's Jacobian per parameter kind.
struct JacobianLayout {
  int rotation;
  int translation;
  int focalLength;
  // Only the first coefficientCount entries are meaningful; the rest are filler.
  int coefficients[4];
  int coefficientCount;
  int minimumColumns;
};

// The column numbers follow OpenCV's own order, which differs between its two projection
// functions: the fisheye one puts the intrinsics first, the standard one the pose.
JacobianLayout Layout(Model model) {
  switch (model) {
    case Model::Fisheye:
      return {8, 11, 0, {4, 5, 6, 7}, 4, 13};
    // Columns 12 and 13 belong to the tangential coefficients, which Unpack holds at zero, so the
    // third radial one is found at 14.
    case Model::Standard:
      return {0, 3, 6, {10, 11, 14, 0}, 3, 14};
    case Model::Table:
      break;
  }
  // The table model has no coefficients to fit, as its distortion is fixed by the height tables.
  return {0, 3, 6, {0, 0, 0, 0}, 0, 9};
}

int CoefficientCount(Model model) { return Layout(model).coefficientCount; }

// Step in principal point units, applied to both sides in compute.
constexpr double kFiniteDifferenceStep = 0.001;

// The required column counts are written into the messages, so they have to be edited together
// with minimumColumns in Layout.
void LogBoundaryCheck(Model model, int jacobianColumns, int parameters, int projectionColumns) {
  switch (model) {
    case Model::Fisheye:
      ZqPrintError("Exiting due to boundary check %d < %d || %d < 13", jacobianColumns, parameters, projectionColumns);
      break;
    case Model::Standard:
      ZqPrintError("Exiting due to boundary check %d < %d || %d < 14", jacobianColumns, parameters, projectionColumns);
      break;
    case Model::Table:
      ZqPrintError("Exiting due to boundary check %d < %d || %d < 9", jacobianColumns, parameters, projectionColumns);
      break;
  }
}

// Runs one fit from start to finish. The vector must have been packed with the same model and
// flags the callback was built with, since its length and meaning depend on both.
ZqEstimationResult SolveWith(const std::vector<double>& packed,
                             const std::shared_ptr<ZqSolveLMCallbackBase>& callback) {
  cv::Mat param(int(packed.size()), 1, CV_64F);
  for (size_t i = 0; i < packed.size(); ++i) {
    param.at<double>(int(i)) = packed[i];
  }
  // The solver stops after 1000 iterations at the latest; the tolerance is so small that it
  // otherwise ends only when progress has practically ceased.
  const cv::Ptr<cv::LMSolver> solver =
      cv::LMSolver::create(cv::Ptr<cv::LMSolver::Callback>(callback), 1000, 2.220446049250313e-16);
  ZqEstimationResult result;
  // The solver overwrites param with the best vector found, which is what the lines below read.
  result.iterations = solver->run(param);
  cv::Mat err;
  // Evaluated once more so that residuals and error belong to the final parameters, not to the
  // last step tried. No Jacobian is requested.
  callback->compute(param, err, cv::noArray());
  result.residuals.assign(err.ptr<double>(), err.ptr<double>() + err.total());
  result.rmsError = ZqSolveLM::ComputeRmse(result.residuals);
  result.estimate = callback->Unpack(param.ptr<double>());
  return result;
}

}  // namespace

// Holds what stays constant during a fit. The principal point indices are positions in the packed
// vector: 5 pose values come first, then distance and focal length if free, giving 7 and 8 with
// both free and 5 and 6 with both fixed. Some initialisers read other members, so mBoardCorners
// must be declared before mCorners and mPrincipalPointX before mPrincipalPointY.
ZqSolveLMCallbackBase::ZqSolveLMCallbackBase(Model model, const std::vector<ZqPoint2<double>>& imagePoints,
                                             const ZqEstimationValues& initial, const ZqEstimationFlags& flags,
                                             CameraSpec::CameraType cameraType)
    : mModel(model),
      mBoardCorners(CameraSpec(cameraType).CalcBoardCenteredCornerPositions()),
      mImagePoints(imagePoints),
      mInitial(initial),
      mFlags(flags),
      mCorners(int32_t(mBoardCorners.size())),
      mPrincipalPointX(5 + (flags.Has(ZqEstimationFlags::fixDistance) ? 0 : 1) +
                       (flags.Has(ZqEstimationFlags::fixFocalLength) ? 0 : 1)),
      mPrincipalPointY(mPrincipalPointX + 1) {
  // The residuals pair each board corner with the image point of the same index.
  if (mImagePoints.size() != mBoardCorners.size()) {
    throw std::invalid_argument("Lens fit needs one image point per board corner");
  }
  if (model == Model::Table) {
    // Read once here, so the many residual evaluations of a fit do not load the table again.
    const ZemaxHelper::RealAndRefHeights heights = ZemaxHelper::GetRealAndRefHeights(cameraType);
    mRealHeights.assign(heights.realHeights.begin(), heights.realHeights.end());
    mRefHeights.assign(heights.refHeights.begin(), heights.refHeights.end());
  }
}

// Length of the packed vector. Rotation and the x and y translation are always free, which gives
// the 5; with no flag set the total is 13 for fisheye, 12 for standard and 9 for the table model.
int32_t ZqSolveLMCallbackBase::ParameterCount(Model model, const ZqEstimationFlags& flags) {
  return 5 + (flags.Has(ZqEstimationFlags::fixDistance) ? 0 : 1) +
         (flags.Has(ZqEstimationFlags::fixFocalLength) ? 0 : 1) +
         (flags.Has(ZqEstimationFlags::fixPrincipalPoint) ? 0 : 2) +
         (flags.Has(ZqEstimationFlags::fixDistortion) ? 0 : CoefficientCount(model));
}

ZqEstimationValues ZqSolveLMCallbackBase::Unpack(const double* param) const {
  // Starting from the initial values leaves each fixed parameter at the value the caller gave.
  ZqEstimationValues values = mInitial;
  int at = 0;
  values.rotationVector = {param[0], param[1], param[2]};
  values.translation.x = param[3];
  values.translation.y = param[4];
  at = 5;
  if (!mFlags.Has(ZqEstimationFlags::fixDistance)) {
    values.translation.z = param[at++];
  }
  if (!mFlags.Has(ZqEstimationFlags::fixFocalLength)) {
    values.focalLength = param[at++];
  }
  if (!mFlags.Has(ZqEstimationFlags::fixPrincipalPoint)) {
    values.principalPoint = {param[at], param[at + 1]};
    at += 2;
  }
  const bool free = !mFlags.Has(ZqEstimationFlags::fixDistortion);
  switch (mModel) {
    case Model::Fisheye: {
      // The initial coefficients must be present even when they are being fitted, because they are
      // read before being replaced.
      std::vector<double> k = mInitial.distortionCoefficients.value();
      if (free) {
        k.assign(param + at, param + at + 4);
      }
      values.distortionCoefficients = k;
      break;
    }
    case Model::Standard: {
      const std::vector<double>& initialK = mInitial.distortionCoefficients.value();
      const double k1 = free ? param[at] : initialK.at(0);
      const double k2 = free ? param[at + 1] : initialK.at(1);
      const double k3 = free ? param[at + 2] : initialK.at(2);
      // Input and output differ in layout: the initial list holds the three radial terms at 0 to
      // 2, while the result uses OpenCV's order with two tangential zeros in between. So {0.1,
      // 0.02, 0.003} becomes {0.1, 0.02, 0, 0, 0.003}.
      values.distortionCoefficients = std::vector<double>{k1, k2, 0, 0, k3};
      break;
    }
    case Model::Table:
      values.distortionCoefficients.reset();
      break;
  }
  return values;
}

// Writes projected minus reference for each corner, x before y, and optionally hands back OpenCV's
// raw Jacobian. The sign matters: the projection enters with a plus, so compute can copy the pose
// derivatives unchanged.
void ZqSolveLMCallbackBase::Residuals(const double* param, double* err, cv::Mat* jacobian) const {
  const ZqEstimationValues values = Unpack(param);
  const double f = values.focalLength;
  // One focal length serves both axes, and there is no skew.
  const cv::Matx33d k(f, 0, values.principalPoint.x, 0, f, values.principalPoint.y, 0, 0, 1);
  const cv::Vec3d rotation(values.rotationVector.x, values.rotationVector.y, values.rotationVector.z);
  const cv::Vec3d translation(values.translation.x, values.translation.y, values.translation.z);
  std::vector<cv::Point3d> board;
  board.reserve(mBoardCorners.size());
  for (const ZqPoint3<double>& corner : mBoardCorners) {
    board.emplace_back(corner.x, corner.y, corner.z);
  }
  std::vector<cv::Point2d> projected;
  cv::OutputArray jacobianOut = jacobian != nullptr ? cv::OutputArray(*jacobian) : cv::OutputArray(cv::noArray());
  switch (mModel) {
    case Model::Fisheye:
      cv::fisheye::projectPoints(board, projected, rotation, translation, k, *values.distortionCoefficients, 0,
                                 jacobianOut);
      break;
    case Model::Standard:
      cv::projectPoints(board, rotation, translation, k, *values.distortionCoefficients, projected, jacobianOut, 0);
      break;
    case Model::Table:
      // With empty coefficients this is a pure pinhole projection; the distortion is taken out of
      // the observed points below instead.
      cv::projectPoints(board, rotation, translation, k, std::vector<double>(), projected, jacobianOut, 0);
      break;
  }
  std::vector<ZqPoint2<double>> reference;
  if (mModel == Model::Table) {
    // The errors of the table model are therefore measured in undistorted coordinates, and the
    // reference points shift whenever the principal point does.
    reference = ZemaxHelper::UndistortPoints(mImagePoints, values.principalPoint, mRealHeights, mRefHeights);
  } else {
    reference = mImagePoints;
  }
  for (size_t i = 0; i < size_t(mCorners); ++i) {
    err[2 * i] = projected[i].x - reference[i].x;
    err[2 * i + 1] = projected[i].y - reference[i].y;
  }
}

// Callback the solver invokes for each trial vector. It yields two rows per corner and one
// Jacobian column per free parameter, so 8 corners give 16 rows.
bool ZqSolveLMCallbackBase::compute(cv::InputArray param, cv::OutputArray err, cv::OutputArray J) const {
  cv::Mat p = param.getMat();
  // Residuals and Unpack index a plain double array, so other element types or a matrix with gaps
  // are converted first.
  if (p.type() != CV_64F || !p.isContinuous()) {
    p.convertTo(p, CV_64F);
    p = p.clone();
  }
  const int n = int(p.total());
  const int rows = 2 * mCorners;
  err.create(rows, 1, CV_64F);
  cv::Mat errors = err.getMat();
  // Without a Jacobian request one projection is enough, and the finite differences are skipped.
  if (!J.needed()) {
    Residuals(p.ptr<double>(), errors.ptr<double>(), nullptr);
    return true;
  }
  cv::Mat projection;
  Residuals(p.ptr<double>(), errors.ptr<double>(), &projection);
  J.create(rows, n, CV_64F);
  cv::Mat jacobian = J.getMat();
  // A row the loop below skips then holds zeros instead of uninitialised memory.
  jacobian.setTo(0);

  const bool principalPointFree = !mFlags.Has(ZqEstimationFlags::fixPrincipalPoint);
  cv::Mat difference[2];
  // The principal point is differentiated numerically because in the table model it moves the
  // undistorted reference points as well as the projection, and OpenCV's columns cover only the
  // latter.
  if (principalPointFree) {
    const int indices[2] = {mPrincipalPointX, mPrincipalPointY};
    for (int c = 0; c < 2; ++c) {
      // Cloned because p can share its memory with the solver's own vector, which must not change.
      cv::Mat plus = p.clone();
      cv::Mat minus = p.clone();
      plus.at<double>(indices[c]) += kFiniteDifferenceStep;
      minus.at<double>(indices[c]) -= kFiniteDifferenceStep;
      cv::Mat errPlus(rows, 1, CV_64F);
      cv::Mat errMinus(rows, 1, CV_64F);
      Residuals(plus.ptr<double>(), errPlus.ptr<double>(), nullptr);
      Residuals(minus.ptr<double>(), errMinus.ptr<double>(), nullptr);
      // Central difference: the two evaluations lie 0.002 apart, hence the doubled step in the
      // divisor.
      difference[c] = (errPlus - errMinus) / (2 * kFiniteDifferenceStep);
    }
  }

  const JacobianLayout layout = Layout(mModel);
  for (int row = 0; row < rows; ++row) {
    if (jacobian.cols < n || projection.cols < layout.minimumColumns) {
      LogBoundaryCheck(mModel, jacobian.cols, n, projection.cols);
      continue;
    }
    const double* source = projection.ptr<double>(row);
    double* target = jacobian.ptr<double>(row);
    // Runs through the free parameters in the order of Pack. With only the distance fixed in the
    // standard model, rotation fills 0 to 2, translation 3 and 4, focal length 5, principal point
    // 6 and 7, and the coefficients 8 to 10.
    int column = 0;
    for (int k = 0; k < 3; ++k) {
      target[column++] = source[layout.rotation + k];
    }
    target[column++] = source[layout.translation];
    target[column++] = source[layout.translation + 1];
    if (!mFlags.Has(ZqEstimationFlags::fixDistance)) {
      target[column++] = source[layout.translation + 2];
    }
    if (!mFlags.Has(ZqEstimationFlags::fixFocalLength)) {
      target[column++] = source[layout.focalLength];
    }
    if (principalPointFree) {
      target[column++] = difference[0].at<double>(row);
      target[column++] = difference[1].at<double>(row);
    }
    if (!mFlags.Has(ZqEstimationFlags::fixDistortion)) {
      for (int k = 0; k < layout.coefficientCount; ++k) {
        target[column++] = source[layout.coefficients[k]];
      }
    }
  }
  return true;
}

// Inverse of Unpack for the free parameters. Missing or too few coefficients leave zeros at the
// end, so those terms start from no distortion.
std::vector<double> ZqSolveLM::Pack(const ZqEstimationValues& values, const ZqEstimationFlags& flags) {
  std::vector<double> packed(size_t(GetNumberOfParametersToEstimate(flags)), 0.0);
  size_t at = 0;
  const auto put = [&](double value) {
    // The count leaves room only for the model's coefficients; a longer list is cut there.
    if (at < packed.size()) {
      packed[at] = value;
    }
    // Advances even when the value was dropped, so surplus values can never overwrite earlier
    // ones.
    ++at;
  };
  put(values.rotationVector.x);
  put(values.rotationVector.y);
  put(values.rotationVector.z);
  put(values.translation.x);
  put(values.translation.y);
  if (!flags.Has(ZqEstimationFlags::fixDistance)) {
    put(values.translation.z);
  }
  if (!flags.Has(ZqEstimationFlags::fixFocalLength)) {
    put(values.focalLength);
  }
  if (!flags.Has(ZqEstimationFlags::fixPrincipalPoint)) {
    put(values.principalPoint.x);
    put(values.principalPoint.y);
  }
  if (!flags.Has(ZqEstimationFlags::fixDistortion) && values.distortionCoefficients) {
    for (const double k : *values.distortionCoefficients) {
      put(k);
    }
  }
  return packed;
}

// Averages over single residuals, not corners: an x error of 3 and a y error of 4 give sqrt(25 /
// 2) = 3.54, not 5. An empty input gives NaN rather than a perfect-looking zero.
double ZqSolveLM::ComputeRmse(std::span<const double> residuals) {
  if (residuals.empty()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  double sum = 0;
  for (const double r : residuals) {
    sum += r * r;
  }
  return std::sqrt(sum / double(residuals.size()));
}

// The callback's constructor throws if the number of image points differs from the number of board
// corners, so no fit starts on mismatched input.
ZqEstimationResult ZqSolveFisheyeLM::Solve(const std::vector<ZqPoint2<double>>& imagePoints,
                                           const ZqEstimationValues& initial, const ZqEstimationFlags& flags,
                                           const CameraSpec::CameraType& cameraType) {
  return SolveWith(Pack(initial, flags),
                   std::make_shared<ZqSolveFisheyeLMCallback>(imagePoints, initial, flags, cameraType));
}

int32_t ZqSolveFisheyeLM::GetNumberOfParametersToEstimate(const ZqEstimationFlags& flags) {
  return ZqSolveLMCallbackBase::ParameterCount(Model::Fisheye, flags);
}

ZqEstimationResult ZqSolveStandardLM::Solve(const std::vector<ZqPoint2<double>>& imagePoints,
                                            const ZqEstimationValues& initial, const ZqEstimationFlags& flags,
                                            const CameraSpec::CameraType& cameraType) {
  return SolveWith(Pack(initial, flags),
                   std::make_shared<ZqSolveStandardLMCallback>(imagePoints, initial, flags, cameraType));
}

int32_t ZqSolveStandardLM::GetNumberOfParametersToEstimate(const ZqEstimationFlags& flags) {
  return ZqSolveLMCallbackBase::ParameterCount(Model::Standard, flags);
}

// The table model ignores initial coefficients: its count leaves no room for them in the packed
// vector, and Unpack clears them in the estimate.
ZqEstimationResult ZqSolveLutLM::Solve(const std::vector<ZqPoint2<double>>& imagePoints,
                                       const ZqEstimationValues& initial, const ZqEstimationFlags& flags,
                                       const CameraSpec::CameraType& cameraType) {
  return SolveWith(Pack(initial, flags),
                   std::make_shared<ZqSolveLutLMCallback>(imagePoints, initial, flags, cameraType));
}

int32_t ZqSolveLutLM::GetNumberOfParametersToEstimate(const ZqEstimationFlags& flags) {
  return ZqSolveLMCallbackBase::ParameterCount(Model::Table, flags);
}
