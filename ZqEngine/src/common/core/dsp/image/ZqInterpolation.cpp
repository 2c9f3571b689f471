/*
 * Resizes float matrices with OpenCV. One overload works out the target size and allocates the
 * matrix, then calls the other, which translates the method and resizes straight into the target's
 * memory.
 */
#include <core/dsp/image/ZqInterpolation.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace {

// A single-channel float image over the matrix's memory, with its row stride.
cv::Mat FloatImage(const ZqMatrix<float>& matrix) {
  // The header owns nothing, so the matrix must outlive it. It also drops const, so only the
  // header of a writable matrix may be used as an output.
  return cv::Mat(matrix.GetNumberOfRows(), matrix.GetNumberOfColumns(), CV_32FC1, const_cast<float*>(matrix.Data()),
                 static_cast<size_t>(matrix.GetRowStride()));
}

}  // namespace

ZqMatrix<float> ZqDsp::Interpolate(const ZqMatrix<float>& source, ZqSize2<int> size, double horizontalFactor,
                                   double verticalFactor, Interpolation method) {
  // Tested before the factors, so a size equal to the source's gives a plain copy whatever they
  // are.
  if (source.GetSize() == size) {
    return source.Copy();
  }
  int rows = 0;
  int columns = 0;
  // Two positive factors win over size; if only one is positive, size decides. Fractions are cut
  // off: 5 rows at 1.5 give 7.
  if (horizontalFactor > 0.0 && verticalFactor > 0.0) {
    rows = static_cast<int>(source.GetNumberOfRows() * verticalFactor);
    columns = static_cast<int>(source.GetNumberOfColumns() * horizontalFactor);
  } else if (size.width >= 1 && size.height >= 1) {
    rows = size.height;
    columns = size.width;
  } else {
    throw std::runtime_error("Either size need to be non-zero, or the interpolation needs to be non-zero");
  }
  ZqMatrix<float> target(rows, columns, -1);
  Interpolate(source, target, method);
  return target;
}

void ZqDsp::Interpolate(const ZqMatrix<float>& source, ZqMatrix<float>& target, Interpolation method) {
  int flag = 0;
  switch (method) {
    case Interpolation::Linear:
      flag = cv::INTER_LINEAR;
      break;
    case Interpolation::Cubic:
      flag = cv::INTER_CUBIC;
      break;
    case Interpolation::Nearest:
      flag = cv::INTER_NEAREST;
      break;
    case Interpolation::Lanczos4:
      flag = cv::INTER_LANCZOS4;
      break;
    default:
      throw std::runtime_error("Invalid interpolation method");
  }
  const cv::Mat from = FloatImage(source);
  cv::Mat to = FloatImage(target);
  const float* const targetData = target.Data();
  // With both scales 0, OpenCV derives them from the two image sizes.
  cv::resize(from, to, to.size(), 0.0, 0.0, flag);
  // The library writes in place when the target's size and type match; this keeps it honest.
  if (to.data != reinterpret_cast<const uchar*>(targetData)) {
    throw std::runtime_error("ZqDsp::Interpolate: the image library did not write into the target");
  }
}
