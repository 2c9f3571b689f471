#include <core/dsp/kernels/ZqDftCoefficients.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/math/linear/ZqMatrixProducts.h>

#include <cmath>
#include <stdexcept>
#include <string>

ZqDsp::DftCoefficients::DftCoefficients(ZqVector<int> bins, int dftLength, int zeroPadding)
    : mZeroPadding(zeroPadding) {
  if (zeroPadding > dftLength) {
    throw std::invalid_argument("ZqDsp::DftCoefficients::DftCoefficients(ZqVector<int>, int, int): zero padding " +
                                std::to_string(zeroPadding) + " exceeds the DFT length " + std::to_string(dftLength));
  }
  const int rows = bins.Size();
  const int columns = dftLength - zeroPadding;
  mRealPart = ZqMatrix<float>(rows, columns, -1);
  mImaginaryPart = ZqMatrix<float>(rows, columns, -1);
  if (rows == 0 || columns == 0) {
    return;
  }
  const float inverseLength = 1.0f / static_cast<float>(dftLength);
  const ZqAngle<float> pi = ZqAngle<float>::Pi();
  for (int r = 0; r < rows; ++r) {
    const auto bin = static_cast<float>(bins.At(r));
    for (int j = 0; j < columns; ++j) {
      // 2 k j / N in single precision, in this order: the products stay exact for the bins
      // and block lengths in use, so that the angle is as close as float allows.
      const float turns = (bin + bin) * static_cast<float>(j) * inverseLength;
      const ZqAngle<float> theta = pi * turns;
      mRealPart.At(r, j) = ZqAngle<float>::cos(theta);
      mImaginaryPart.At(r, j) = ZqAngle<float>::sin(theta * -1.0f);
    }
  }
}

namespace {

template <typename T>
const char* DftSignature();
template <>
const char* DftSignature<float>() {
  return "ZqVector<std::complex<T>> ZqDsp::CalculateDft(const ZqDsp::DftCoefficients &, const ZqMatrix<float> &) "
         "[T = float]";
}
template <>
const char* DftSignature<double>() {
  return "ZqVector<std::complex<T>> ZqDsp::CalculateDft(const ZqDsp::DftCoefficients &, const ZqMatrix<float> &) "
         "[T = double]";
}

}  // namespace

template <typename T>
ZqVector<std::complex<T>> ZqDsp::CalculateDft(const DftCoefficients& coefficients, const ZqMatrix<float>& values) {
  const int samples = coefficients.NumberOfCoeffs();
  const bool rowVector = values.GetNumberOfRows() == 1 && values.GetNumberOfColumns() > 1;
  const int given = rowVector ? values.GetNumberOfColumns() : values.GetNumberOfRows();
  if (given != samples) {
    throw std::runtime_error(std::string(DftSignature<T>()) + ": dimension mismatch, expected " +
                             std::to_string(samples) + " samples, was " + std::to_string(given));
  }
  if (!rowVector && values.GetNumberOfColumns() != 1) {
    throw std::runtime_error(std::string(DftSignature<T>()) + ": @param values must be N*1 (column vector)");
  }
  const int bins = coefficients.NumberOfFreqs();
  ZqVector<std::complex<T>> result(bins);
  if (bins == 0) {
    return result;
  }
  if (samples == 0) {
    // A sum over no samples.
    for (int r = 0; r < bins; ++r) {
      result.At(r) = std::complex<T>(0, 0);
    }
    return result;
  }
  const auto action = rowVector ? ZqMatrixTransposeAction::Transpose : ZqMatrixTransposeAction::None;
  const ZqMatrix<float> re =
      MatrixMultiply<float>(coefficients.GetRealPart(), values, ZqMatrixTransposeAction::None, action);
  const ZqMatrix<float> im =
      MatrixMultiply<float>(coefficients.GetImaginaryPart(), values, ZqMatrixTransposeAction::None, action);
  for (int r = 0; r < bins; ++r) {
    result.At(r) = std::complex<T>(static_cast<T>(re.At(r, 0)), static_cast<T>(im.At(r, 0)));
  }
  return result;
}

template ZqVector<std::complex<float>> ZqDsp::CalculateDft<float>(const DftCoefficients&, const ZqMatrix<float>&);
template ZqVector<std::complex<double>> ZqDsp::CalculateDft<double>(const DftCoefficients&, const ZqMatrix<float>&);
