/*
 * Tabulates the cosine and negated sine factors of a discrete Fourier transform for a chosen set
 * of bins, then applies them to a block of real samples. The constructor fills two matrices with
 * one row per bin and one column per sample; the zero-padded tail gets no columns, because a zero
 * sample adds nothing to a sum. CalculateDft checks the shape of its input, makes sure the samples
 * lie contiguously and hands them with the table to the overload that works on plain pointers.
 */
#include <core/dsp/kernels/ZqDftCoefficients.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/math/linear/ZqMatrixProducts.h>

#include <cmath>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

ZqDsp::DftCoefficients::DftCoefficients(ZqVector<int> bins, int dftLength, int zeroPadding)
    : mZeroPadding(zeroPadding) {
  // Padding equal to the length is accepted: it gives zero columns and ends at the early return
  // below.
  if (zeroPadding > dftLength) {
    throw std::invalid_argument("ZqDsp::DftCoefficients::DftCoefficients(ZqVector<int>, int, int): zero padding " +
                                std::to_string(zeroPadding) + " exceeds the DFT length " + std::to_string(dftLength));
  }
  const int rows = bins.Size();
  const int columns = dftLength - zeroPadding;
  mRealPart = ZqMatrix<float>(rows, columns, -1);
  mImaginaryPart = ZqMatrix<float>(rows, columns, -1);
  // A length and padding of 0 also stop here, before the reciprocal would divide by zero.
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
      // The factor counts half turns. Bin 1 of length 8 at sample 2 gives 2 x 2 / 8 = 0.5, so
      // theta is a quarter turn: real part 0, imaginary part -1, up to rounding.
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
  // A 1 x 1 matrix counts as a column, so a single sample takes the column path.
  const bool rowVector = values.GetNumberOfRows() == 1 && values.GetNumberOfColumns() > 1;
  const int given = rowVector ? values.GetNumberOfColumns() : values.GetNumberOfRows();
  if (given != samples) {
    throw std::runtime_error(std::string(DftSignature<T>()) + ": dimension mismatch, expected " +
                             std::to_string(samples) + " samples, was " + std::to_string(given));
  }
  // Reached only when the row count fits: a 3 x 2 matrix for 3 samples passes the check above and
  // is refused here.
  if (!rowVector && values.GetNumberOfColumns() != 1) {
    throw std::runtime_error(std::string(DftSignature<T>()) + ": @param values must be N*1 (column vector)");
  }
  ZqVector<std::complex<T>> result(coefficients.NumberOfFreqs());
  if (result.Size() == 0) {
    return result;
  }
  // A column over padded rows is gathered first; a row, and a packed column, are read in place.
  std::vector<float> gathered;
  const float* data = values.Data();
  if (rowVector) {
    data = values.Row(0).data();
  } else if (values.GetRowStride() != values.GetSampleStride()) {
    // The buffer is declared outside this branch because data points into it until the transform
    // has run.
    gathered.resize(static_cast<size_t>(samples));
    for (int j = 0; j < samples; ++j) {
      gathered[static_cast<size_t>(j)] = values.At(j, 0);
    }
    data = gathered.data();
  }
  CalculateDft<T>(coefficients, data, result.Data());
  return result;
}

template ZqVector<std::complex<float>> ZqDsp::CalculateDft<float>(const DftCoefficients&, const ZqMatrix<float>&);
template ZqVector<std::complex<double>> ZqDsp::CalculateDft<double>(const DftCoefficients&, const ZqMatrix<float>&);
