#include <core/features/Reduce.h>

#include "PreProcessingSupport.h"

#include <algorithm>
#include <utility>

namespace ZqPreProcessing {

template <typename In, typename Out>
Reduce<In, Out>::Reduce(typename In::ShapeType inputShape, ZqTimeInterval inputLength, Function reduce, float init)
    : mInputShape(inputShape), mInputLength(inputLength), mInit(init), mReduce(std::move(reduce)) {
  for (std::size_t axis = 0; axis < Out::NDim(); ++axis) {
    mOutputShape[axis] = mInputShape[axis + 1];
  }
}

template <typename In, typename Out>
void Reduce<In, Out>::AddData(const In& data, ZqTimestamp timestamp) {
  const typename In::ShapeType shape = data.Shape();
  const std::size_t axis = support::FirstDifferingAxis(shape, mInputShape);
  if (axis != In::NDim()) {
    ZQ_PREPROCESSING_SHAPE_ERROR("Data shape does not match expected shape. Shape is %zu, expected %zu.", shape[axis],
                                 mInputShape[axis]);
    return;
  }
  typename Out::ShapeType outputShape;
  for (std::size_t k = 0; k < Out::NDim(); ++k) {
    outputShape[k] = shape[k + 1];
  }
  Out output(outputShape);
  float* out = output.Data();
  const std::size_t rowValues = output.Size();
  std::fill(out, out + rowValues, mInit);
  // A strided view is read through a contiguous copy, so every value keeps its logical index.
  const In contiguous = data.Contiguous() ? In() : In::AsContiguous(data);
  const float* in = data.Contiguous() ? data.Data() : contiguous.Data();
  for (std::size_t row = 0; row < shape[0]; ++row) {
    const float* values = in + row * rowValues;
    for (std::size_t j = 0; j < rowValues; ++j) {
      out[j] = mReduce(out[j], values[j]);
    }
  }
  mDataReady(output, timestamp);
}

template <typename In, typename Out>
std::unique_ptr<PreProcessor<In, Out>> Reduce<In, Out>::Copy() const {
  return std::make_unique<Reduce>(mInputShape, mInputLength, mReduce, mInit);
}

template class Reduce<ZqNDArray<float, 2>, ZqNDArray<float, 1>>;
template class Reduce<ZqNDArray<float, 3>, ZqNDArray<float, 2>>;
template class Reduce<ZqNDArray<float, 4>, ZqNDArray<float, 3>>;

}  // namespace ZqPreProcessing
