#include <core/features/Resample.h>

#include "PreProcessingSupport.h"

#include <cmath>

namespace ZqPreProcessing {

Resample::Resample(std::array<std::size_t, 1> inputShape, ZqTimeInterval interval, double inputSampleRate,
                   double outputSampleRate, ZqResampler::Type type)
    : mInputShape(inputShape),
      mInterval(interval),
      mInputSampleRate(inputSampleRate),
      mOutputSampleRate(outputSampleRate),
      mType(type),
      mResampler(inputSampleRate, outputSampleRate, type) {
  // The count the converter reports, checked in double before it becomes a size.
  const double count = std::ceil(static_cast<double>(mInputShape[0]) * mOutputSampleRate / mInputSampleRate);
  if (!(count >= 0.0 && count <= static_cast<double>(kMaxValueCount))) {
    throw ZqException(ZqErrorKind::InvalidInput, support::kTooManyValues);
  }
  mOutputShape[0] = mResampler.GetOutputSampleCount(mInputShape[0]);
}

Resample::~Resample() = default;

void Resample::AddData(const ZqNDArray<float, 1>& data, ZqTimestamp timestamp) {
  ZqNDArray<float, 1> output(mOutputShape);
  mResampler.Resample(data.Flat(), output.Flat());
  mDataReady(output, timestamp);
}

std::unique_ptr<PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>> Resample::Copy() const {
  return std::make_unique<Resample>(mInputShape, mInterval, mInputSampleRate, mOutputSampleRate, mType);
}

}  // namespace ZqPreProcessing
