#include <core/features/Transpose.h>

#include <algorithm>

namespace ZqPreProcessing {

template <typename Array>
Transpose<Array>::Transpose(typename Array::ShapeType inputShape, ZqTimeInterval interval)
    : mInputShape(inputShape), mOutputShape(inputShape), mInterval(interval) {
  std::reverse(mOutputShape.begin(), mOutputShape.end());
}

template <typename Array>
void Transpose<Array>::AddData(const Array& data, ZqTimestamp timestamp) {
  Array output = data.Copy();
  output.Transpose();
  mDataReady(output, timestamp);
}

template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> Transpose<Array>::Copy() const {
  return std::make_unique<Transpose>(mInputShape, mInterval);
}

template class Transpose<ZqNDArray<float, 1>>;
template class Transpose<ZqNDArray<float, 2>>;
template class Transpose<ZqNDArray<float, 3>>;
template class Transpose<ZqNDArray<float, 4>>;

}  // namespace ZqPreProcessing
