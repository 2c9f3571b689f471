#include <core/features/ResizeNearestNeighbor.h>

#include "PreProcessingSupport.h"

#include <stdexcept>
#include <string>

namespace ZqPreProcessing {

template <typename Array>
ResizeNearestNeighbor<Array>::ResizeNearestNeighbor(typename Array::ShapeType inputShape,
                                                    typename Array::ShapeType outputShape, ZqTimeInterval interval)
    : mInputShape(inputShape), mOutputShape(outputShape), mInterval(interval) {
  for (std::size_t axis = 0; axis < Array::NDim(); ++axis) {
    if (mInputShape[axis] == 0) {
      throw std::invalid_argument("ResizeNearestNeighbor: Input shape dimension " + std::to_string(axis) +
                                  " has length 0.");
    }
    if (mOutputShape[axis] == 0) {
      throw std::invalid_argument("ResizeNearestNeighbor: Output shape dimension " + std::to_string(axis) +
                                  " has length 0.");
    }
  }
  support::CheckedValueCount(mOutputShape);
  for (std::size_t axis = 0; axis < Array::NDim(); ++axis) {
    mScale[axis] = static_cast<double>(mInputShape[axis]) / static_cast<double>(mOutputShape[axis]);
  }
}

template <typename Array>
void ResizeNearestNeighbor<Array>::AddData(const Array& data, ZqTimestamp timestamp) {
  if (data.Shape() != mInputShape) {
    ZQ_PREPROCESSING_SHAPE_ERROR("Data shape does not match expected shape.");
    return;
  }
  if constexpr (Array::NDim() > 2) {
    throw ZqException(ZqErrorKind::Unsupported,
                      "ResizeNearestNeighbor: Not implemented for N=" + std::to_string(Array::NDim()));
  } else {
    Array output = Array::Zeros(mOutputShape);
    if constexpr (Array::NDim() == 1) {
      for (std::size_t i = 0; i < mOutputShape[0]; ++i) {
        output[{i}] = data[{static_cast<std::size_t>(static_cast<double>(i) * mScale[0])}];
      }
    } else {
      for (std::size_t i = 0; i < mOutputShape[0]; ++i) {
        const auto row = static_cast<std::size_t>(static_cast<double>(i) * mScale[0]);
        for (std::size_t j = 0; j < mOutputShape[1]; ++j) {
          output[{i, j}] = data[{row, static_cast<std::size_t>(static_cast<double>(j) * mScale[1])}];
        }
      }
    }
    mDataReady(output, timestamp);
  }
}

template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> ResizeNearestNeighbor<Array>::Copy() const {
  return std::make_unique<ResizeNearestNeighbor>(mInputShape, mOutputShape, mInterval);
}

template class ResizeNearestNeighbor<ZqNDArray<float, 1>>;
template class ResizeNearestNeighbor<ZqNDArray<float, 2>>;
template class ResizeNearestNeighbor<ZqNDArray<float, 3>>;
template class ResizeNearestNeighbor<ZqNDArray<float, 4>>;

}  // namespace ZqPreProcessing
