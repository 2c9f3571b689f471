#pragma once

#include <core/features/ZqPreProcessing.h>
#include <core/weightings/ZqWeightings.h>

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ZqFft {
class ZqRealFourierTransform;
}

namespace ZqPreProcessing {

// The power spectrum of each block: the block (L samples) windowed, padded with zeros or cut to
// fftLength, transformed without scaling, P[k] = |X[k]|^2 for k = 0 .. fftLength / 2 (DC first,
// or Nyquist first with flip), then normalised (by the sum of the bins, or by the squared
// constant) and with powerToDb 10 log10(max(threshold^2, P)). A spectrum whose sum is 0 stays
// all zeros under "sum" normalisation. One output of fftLength / 2 + 1 values per block, with the
// block's timestamp; the output length is the input interval.
//
// Construction throws std::runtime_error kConstructorSignature + ": FFT length is not power of
// two." (0 included), refuses an fftLength above kMaxValueCount, and throws the window's
// std::invalid_argument for a Hann window over one sample. AddData throws std::runtime_error
// "Spectrum::AddData: input data does not match" for a block of another length than L, and with
// powerToDb the decibel function's error for a block holding NaN.
class Spectrum : public PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>> {
 public:
  using InputType = ZqNDArray<float, 1>;
  enum NormalizeMethod : int32_t { None = 0, Sum = 1, Constant = 2 };

  static constexpr const char* kConstructorSignature =
      "ZqPreProcessing::Spectrum::Spectrum(Spectrum::InputType::ShapeType, ZqTimeInterval, size_t, bool, "
      "Spectrum::NormalizeMethod, float, ZqWeightings::WindowFunction, float, bool)";

  Spectrum(InputType::ShapeType inputShape, ZqTimeInterval interval, size_t fftLength, bool powerToDb,
           NormalizeMethod normalize, float normalizeConstant, ZqWeightings::WindowFunction windowType, float threshold,
           bool flip);
  ~Spectrum() override;

  void AddData(const ZqNDArray<float, 1>& data, ZqTimestamp timestamp) override;
  DataReadySignal& GetDataReadySignal() override { return mDataReady; }
  ZqNDArray<float, 1>::ShapeType GetOutputShape() const override { return {mFftLength / 2 + 1}; }
  ZqTimeInterval GetOutputLength() const override { return mInterval; }
  std::unique_ptr<PreProcessor> Copy() const override;

 private:
  // X[k] for k = 0 .. fftLength / 2 of the first fftLength values of mInput into mBins.
  void Transform();

  const InputType::ShapeType mInputShape;
  const ZqTimeInterval mInterval;
  const size_t mFftLength;
  const bool mPowerToDb;
  const NormalizeMethod mNormalize;
  const float mNormalizeConstant;
  const float mNormalizeConstantSquared;
  const ZqWeightings::WindowFunction mWindowType;
  std::vector<double> mWindow;
  const float mThreshold;
  const float mThresholdSquared;
  const bool mFlip;
  std::unique_ptr<ZqFft::ZqRealFourierTransform> mTransform;
  // Work buffers, sized at construction.
  std::vector<float> mInput;
  std::vector<std::complex<float>> mBins;
  DataReadySignal mDataReady;
};

}  // namespace ZqPreProcessing
