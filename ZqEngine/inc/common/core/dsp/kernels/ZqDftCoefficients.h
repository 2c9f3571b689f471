#pragma once

#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/math/linear/ZqVector.h>

#include <complex>
#include <span>

namespace ZqDsp {

// The kernels of an N-point DFT at a few selected bins, restricted to the first N - Z samples
// of a block whose last Z samples are zero padding (never stored, never multiplied): row r of
// the real part plus i times row r of the imaginary part is exp(-2 pi i k_r j / N) for
// j = 0 .. N - Z - 1. Immutable after construction; may be shared by threads.
class DftCoefficients {
 public:
  // bins: the bin indices k_r, one row each. Throws std::invalid_argument when zeroPadding
  // exceeds dftLength.
  DftCoefficients(ZqVector<int> bins, int dftLength, int zeroPadding);

  // The number of samples a block must hold (N - Z).
  int NumberOfCoeffs() const { return mRealPart.GetNumberOfColumns(); }
  // The number of selected bins.
  int NumberOfFreqs() const { return mRealPart.GetNumberOfRows(); }

  const ZqMatrix<float>& GetRealPart() const { return mRealPart; }
  const ZqMatrix<float>& GetImaginaryPart() const { return mImaginaryPart; }
  int GetZeroPadding() const { return mZeroPadding; }

 private:
  ZqMatrix<float> mRealPart;
  ZqMatrix<float> mImaginaryPart;
  int mZeroPadding;
};

// X(k_r) = sum over j of values_j exp(-2 pi i k_r j / N), one value per selected bin. values is
// a column of NumberOfCoeffs() samples, or a row of them (one row, more than one column). The
// products run in single precision, one vector dot product per coefficient row (as the pointer
// form below); the double variant widens their results. Throws std::runtime_error for a wrong
// number of samples and for a matrix of more than one column.
template <typename T>
ZqVector<std::complex<T>> CalculateDft(const DftCoefficients& coefficients, const ZqMatrix<float>& values);

// The same for the NumberOfCoeffs() samples from samples, into out[0 ... NumberOfFreqs() - 1]:
// no checks and no allocation, for the blocks of a hot loop (inline, so that the loop pays no
// call per block).
template <typename T>
inline void CalculateDft(const DftCoefficients& coefficients, const float* samples, std::complex<T>* out) {
  const int bins = coefficients.NumberOfFreqs();
  const auto n = static_cast<size_t>(coefficients.NumberOfCoeffs());
  if (n == 0) {
    // A sum over no samples.
    for (int r = 0; r < bins; ++r) out[r] = std::complex<T>(0, 0);
    return;
  }
  const std::span<const float> x(samples, n);
  // Row r of each part by its stride, read in place (this runs once per block and microphone).
  const ZqMatrix<float>& real = coefficients.GetRealPart();
  const ZqMatrix<float>& imaginary = coefficients.GetImaginaryPart();
  const auto* realRows = reinterpret_cast<const char*>(real.Data());
  const auto* imaginaryRows = reinterpret_cast<const char*>(imaginary.Data());
  for (int r = 0; r < bins; ++r) {
    const auto* realRow = reinterpret_cast<const float*>(realRows + r * real.GetRowStride());
    const auto* imaginaryRow = reinterpret_cast<const float*>(imaginaryRows + r * imaginary.GetRowStride());
    const float re = Dot<float>(x, std::span<const float>(realRow, n));
    const float im = Dot<float>(x, std::span<const float>(imaginaryRow, n));
    out[r] = std::complex<T>(static_cast<T>(re), static_cast<T>(im));
  }
}

extern template ZqVector<std::complex<float>> CalculateDft<float>(const DftCoefficients&, const ZqMatrix<float>&);
extern template ZqVector<std::complex<double>> CalculateDft<double>(const DftCoefficients&, const ZqMatrix<float>&);

}  // namespace ZqDsp
