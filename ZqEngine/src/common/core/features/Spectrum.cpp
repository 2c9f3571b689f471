#include <core/features/Spectrum.h>

#include "PreProcessingSupport.h"

#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/dsp/spectral/ZqLevels.h>

#include <zqf/memory/ZqPowerOf2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace ZqPreProcessing {

namespace {

// The platform transform serves lengths from 32 on; shorter ones are summed directly.
constexpr size_t kShortestTransform = 32;

}  // namespace

Spectrum::Spectrum(InputType::ShapeType inputShape, ZqTimeInterval interval, size_t fftLength, bool powerToDb,
                   NormalizeMethod normalize, float normalizeConstant, ZqWeightings::WindowFunction windowType,
                   float threshold, bool flip)
    : mInputShape(inputShape),
      mInterval(interval),
      mFftLength(fftLength),
      mPowerToDb(powerToDb),
      mNormalize(normalize),
      mNormalizeConstant(normalizeConstant),
      mNormalizeConstantSquared(normalizeConstant * normalizeConstant),
      mWindowType(windowType),
      mThreshold(threshold),
      mThresholdSquared(threshold * threshold),
      mFlip(flip) {
  if (std::popcount(mFftLength) != 1) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string(kConstructorSignature) + ": FFT length is not power of two.");
  }
  if (mFftLength > kMaxValueCount) {
    throw ZqException(ZqErrorKind::InvalidInput, support::kTooManyValues);
  }
  const size_t length = mInputShape[0];
  if (mWindowType != ZqWeightings::Rectangular) {
    // Before anything large is allocated: the block length comes from the step before.
    support::CheckedValueCount(mInputShape);
    mWindow.resize(length);
    for (size_t i = 0; i < length; ++i) {
      mWindow[i] = ZqWeightings::GetWindowFunctionFactor<double>(mWindowType, i, length, Symmetric);
    }
  }
  if (mFftLength >= kShortestTransform) {
    mTransform = ZqFft::ZqRealFourierTransform::Create(ZqPowerOf2(static_cast<size_t>(std::countr_zero(mFftLength))),
                                                       ZqFft::ZqRealFourierTransform::ForwardOnly);
  }
  mInput.assign(mFftLength, 0.0f);
  mBins.assign(mFftLength / 2 + 1, {});
}

Spectrum::~Spectrum() = default;

void Spectrum::Transform() {
  if (mTransform) {
    mTransform->ForwardTransform(mInput, mBins, ZqFft::SingleSided, 1);
    return;
  }
  const double step = -2.0 * std::numbers::pi / static_cast<double>(mFftLength);
  for (size_t k = 0; k < mBins.size(); ++k) {
    double re = 0.0;
    double im = 0.0;
    for (size_t n = 0; n < mFftLength; ++n) {
      const double angle = step * static_cast<double>((k * n) % mFftLength);
      re += static_cast<double>(mInput[n]) * std::cos(angle);
      im += static_cast<double>(mInput[n]) * std::sin(angle);
    }
    mBins[k] = {static_cast<float>(re), static_cast<float>(im)};
  }
}

void Spectrum::AddData(const ZqNDArray<float, 1>& data, ZqTimestamp timestamp) {
  const size_t length = mInputShape[0];
  if (data.Size() != length) {
    throw ZqException(ZqErrorKind::InvalidInput, "Spectrum::AddData: input data does not match");
  }
  const float* samples = data.Data();
  const size_t used = std::min(length, mFftLength);
  if (mWindow.empty()) {
    std::copy_n(samples, used, mInput.begin());
  } else {
    for (size_t i = 0; i < used; ++i) {
      mInput[i] = static_cast<float>(static_cast<double>(samples[i]) * mWindow[i]);
    }
  }
  std::fill(mInput.begin() + static_cast<std::ptrdiff_t>(used), mInput.end(), 0.0f);
  Transform();

  const size_t bins = mBins.size();
  ZqNDArray<float, 1> output({bins});
  float* power = output.Data();
  for (size_t k = 0; k < bins; ++k) {
    const float re = mBins[k].real();
    const float im = mBins[k].imag();
    power[mFlip ? bins - 1 - k : k] = re * re + im * im;
  }
  if (mNormalize == Sum) {
    // A silent block has nothing to share out: it stays all zeros.
    const float sum = ZqNDArray<float, 1>::Sum(output);
    if (sum != 0.0f) {
      output /= sum;
    }
  } else if (mNormalize == Constant) {
    output /= mNormalizeConstantSquared;
  }
  if (mPowerToDb) {
    const float floor = mThresholdSquared;
    for (size_t k = 0; k < bins; ++k) {
      // A NaN bin stays NaN here, so the decibel function refuses it.
      power[k] = ZqDsp::db(floor > power[k] ? floor : power[k], true);
    }
  }
  mDataReady(output, timestamp);
}

std::unique_ptr<PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>> Spectrum::Copy() const {
  return std::make_unique<Spectrum>(mInputShape, mInterval, mFftLength, mPowerToDb, mNormalize, mNormalizeConstant,
                                    mWindowType, mThreshold, mFlip);
}

}  // namespace ZqPreProcessing
