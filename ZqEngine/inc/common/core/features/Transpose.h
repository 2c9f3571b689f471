#pragma once

#include <core/features/ZqPreProcessing.h>

#include <memory>

namespace ZqPreProcessing {

// Reverses the order of the axes: output[j0, ..., jN-1] = input[jN-1, ..., j0]. The output is a
// copy of the input with its shape and strides reversed, so for N of 2 and more it is not
// contiguous (ZqNDArray::AsContiguous orders it); for N = 1 it is an unchanged copy. The
// input's own shape is used. One output per input, with the same timestamp.
template <typename Array>
class Transpose : public PreProcessor<Array, Array> {
 public:
  using typename PreProcessor<Array, Array>::DataReadySignal;

  Transpose(typename Array::ShapeType inputShape, ZqTimeInterval interval);

  void AddData(const Array& data, ZqTimestamp timestamp) override;
  DataReadySignal& GetDataReadySignal() override { return mDataReady; }
  typename Array::ShapeType GetOutputShape() const override { return mOutputShape; }
  ZqTimeInterval GetOutputLength() const override { return mInterval; }
  std::unique_ptr<PreProcessor<Array, Array>> Copy() const override;

 private:
  const typename Array::ShapeType mInputShape;
  typename Array::ShapeType mOutputShape;
  const ZqTimeInterval mInterval;
  DataReadySignal mDataReady;
};

extern template class Transpose<ZqNDArray<float, 1>>;
extern template class Transpose<ZqNDArray<float, 2>>;
extern template class Transpose<ZqNDArray<float, 3>>;
extern template class Transpose<ZqNDArray<float, 4>>;

}  // namespace ZqPreProcessing
