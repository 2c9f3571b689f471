#include <core/features/Accumulate.h>

#include "PreProcessingSupport.h"

#include <zqf/error/ZqException.h>

#include <string>

namespace ZqPreProcessing {

namespace {

template <typename In, typename Out>
constexpr bool kSameRank = In::NDim() == Out::NDim();
template <typename In, typename Out>
constexpr bool kOneRankUp = Out::NDim() == In::NDim() + 1;

}  // namespace

template <typename In, typename Out>
Accumulate<In, Out>::Accumulate(typename In::ShapeType inputShape, typename Out::ShapeType outputShape,
                                ZqTimeInterval inputLength, int32_t overlap,
                                SampleDataProcessorOptions::Padding padding, bool inverseOrder)
    : mInputShape(inputShape),
      mOutputShape(outputShape),
      mOverlap(overlap),
      mPadding(padding),
      mInverseOrder(inverseOrder),
      mInputLength(inputLength) {
  const std::size_t inputCount = support::CheckedValueCount(mInputShape);
  const std::size_t outputCount = support::CheckedValueCount(mOutputShape);
  if (inputCount > outputCount) {
    throw ZqException(ZqErrorKind::InvalidInput, "Can't accumulate with more input (" + std::to_string(inputCount) +
                                                     ") than output (" + std::to_string(outputCount) + ") samples");
  }
  if constexpr (!kSameRank<In, Out> && !kOneRankUp<In, Out>) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "Accumulate: Output dimensions must be equal to or one higher than input dimensions.");
  } else {
    constexpr std::size_t shift = kSameRank<In, Out> ? 0 : 1;
    for (std::size_t axis = 1; axis < Out::NDim(); ++axis) {
      if (mOutputShape[axis] != mInputShape[axis - shift]) {
        throw ZqException(ZqErrorKind::InvalidInput,
                          "Accumulate: Output shape must match input shape except for the first dimension.");
      }
    }
    for (std::size_t axis = 0; axis < In::NDim(); ++axis) {
      if (mInputShape[axis] == 0) {
        throw ZqException(ZqErrorKind::InvalidInput,
                          "Accumulate: Input shape dimension " + std::to_string(axis) + " has length 0.");
      }
    }
    const auto out0 = static_cast<double>(mOutputShape[0]);
    const auto inputNs = static_cast<double>(mInputLength.GetNanoSeconds());
    if constexpr (kSameRank<In, Out>) {
      mOutputLength = ZqTimeInterval::Seconds(out0 * 1e-9 * inputNs / static_cast<double>(mInputShape[0]));
    } else {
      mOutputLength = ZqTimeInterval::Seconds(out0 * 1e-9 * inputNs);
    }
    if (static_cast<int32_t>(mOutputShape[0]) < mOverlap) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "Accumulate: Overlap cannot be greater than length of the first output dimension.");
    }
    mOutputPeriod = ZqTimeInterval::Seconds((out0 - static_cast<double>(mOverlap)) *
                                            (static_cast<double>(mOutputLength.GetNanoSeconds()) * 1e-9) / out0);
    // Values per output row: an output row is an input row (same rank) or a whole input.
    const std::size_t rowValues = kSameRank<In, Out> ? outputCount / mOutputShape[0] : inputCount;
    mFrameLength = outputCount;
    mFrameOverlap = static_cast<uint64_t>(static_cast<int64_t>(mOverlap) * static_cast<int64_t>(rowValues));
    InitSampleDataProcessor();
  }
}

template <typename In, typename Out>
Accumulate<In, Out>::~Accumulate() = default;

template <typename In, typename Out>
void Accumulate<In, Out>::InitSampleDataProcessor() {
  mSampler = std::make_unique<SampleDataProcessor<float, false>>(
      mFrameLength, mFrameOverlap, [this](std::span<float> frame, ZqTimeRange) { OnFrame(frame); }, mPadding,
      mInverseOrder, SampleDataProcessorOptions::Ignore);
}

template <typename In, typename Out>
void Accumulate<In, Out>::AddData(const In& data, ZqTimestamp timestamp) {
  if (support::FirstDifferingAxis(data.Shape(), mInputShape) != In::NDim()) {
    ZQ_PREPROCESSING_SHAPE_ERROR("Data shape does not match expected shape.");
    return;
  }
  if (mNextOutputTime == ZqTimestamp::DistantPast()) {
    mNextOutputTime = timestamp;
  }
  const ZqTimeRange range(timestamp, timestamp + mInputLength);
  if (data.Contiguous()) {
    mSampler->AddData(data.Data(), data.Size(), range, false);
  } else {
    const In values = In::AsContiguous(data);
    mSampler->AddData(values.Data(), values.Size(), range, false);
  }
}

template <typename In, typename Out>
void Accumulate<In, Out>::OnFrame(std::span<float> frame) {
  const Out output(mOutputShape, frame.data());
  const ZqTimestamp time = mNextOutputTime;
  mNextOutputTime += mOutputPeriod;
  mDataReady(output, time);
}

template <typename In, typename Out>
std::unique_ptr<PreProcessor<In, Out>> Accumulate<In, Out>::Copy() const {
  return std::make_unique<Accumulate>(mInputShape, mOutputShape, mInputLength, mOverlap, mPadding, mInverseOrder);
}

template class Accumulate<ZqNDArray<float, 1>, ZqNDArray<float, 1>>;
template class Accumulate<ZqNDArray<float, 1>, ZqNDArray<float, 2>>;
template class Accumulate<ZqNDArray<float, 1>, ZqNDArray<float, 3>>;
template class Accumulate<ZqNDArray<float, 1>, ZqNDArray<float, 4>>;
template class Accumulate<ZqNDArray<float, 2>, ZqNDArray<float, 1>>;
template class Accumulate<ZqNDArray<float, 2>, ZqNDArray<float, 2>>;
template class Accumulate<ZqNDArray<float, 2>, ZqNDArray<float, 3>>;
template class Accumulate<ZqNDArray<float, 2>, ZqNDArray<float, 4>>;
template class Accumulate<ZqNDArray<float, 3>, ZqNDArray<float, 1>>;
template class Accumulate<ZqNDArray<float, 3>, ZqNDArray<float, 2>>;
template class Accumulate<ZqNDArray<float, 3>, ZqNDArray<float, 3>>;
template class Accumulate<ZqNDArray<float, 3>, ZqNDArray<float, 4>>;
template class Accumulate<ZqNDArray<float, 4>, ZqNDArray<float, 1>>;
template class Accumulate<ZqNDArray<float, 4>, ZqNDArray<float, 2>>;
template class Accumulate<ZqNDArray<float, 4>, ZqNDArray<float, 3>>;
template class Accumulate<ZqNDArray<float, 4>, ZqNDArray<float, 4>>;

}  // namespace ZqPreProcessing
