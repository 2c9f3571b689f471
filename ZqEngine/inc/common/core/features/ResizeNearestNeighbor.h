#pragma once

#include <core/features/ZqPreProcessing.h>

#include <array>
#include <memory>

namespace ZqPreProcessing {

// Stretches or shrinks every axis to the output length by nearest-neighbour sampling with
// truncated source indices: output[i, j] = input[floor(i x in0 / out0), floor(j x in1 / out1)]
// (logical indices). One output per input, with the same timestamp.
//
// Construction throws std::invalid_argument at the first length of 0, axis by axis, the input
// before the output: "ResizeNearestNeighbor: Input shape dimension <d> has length 0." or
// "ResizeNearestNeighbor: Output shape dimension <d> has length 0."; an output of more than
// kMaxValueCount values is refused. An input of another shape is logged ("Data shape does not
// match expected shape.") and dropped. Ranks 3 and 4 are constructed but throw
// std::runtime_error "ResizeNearestNeighbor: Not implemented for N=<rank>" on every input of
// the right shape.
template <typename Array>
class ResizeNearestNeighbor : public PreProcessor<Array, Array> {
 public:
  using typename PreProcessor<Array, Array>::DataReadySignal;

  ResizeNearestNeighbor(typename Array::ShapeType inputShape, typename Array::ShapeType outputShape,
                        ZqTimeInterval interval);

  void AddData(const Array& data, ZqTimestamp timestamp) override;
  DataReadySignal& GetDataReadySignal() override { return mDataReady; }
  typename Array::ShapeType GetOutputShape() const override { return mOutputShape; }
  ZqTimeInterval GetOutputLength() const override { return mInterval; }
  std::unique_ptr<PreProcessor<Array, Array>> Copy() const override;

 private:
  const typename Array::ShapeType mInputShape;
  const typename Array::ShapeType mOutputShape;
  const ZqTimeInterval mInterval;
  std::array<double, Array::NDim()> mScale{};
  DataReadySignal mDataReady;
};

extern template class ResizeNearestNeighbor<ZqNDArray<float, 1>>;
extern template class ResizeNearestNeighbor<ZqNDArray<float, 2>>;
extern template class ResizeNearestNeighbor<ZqNDArray<float, 3>>;
extern template class ResizeNearestNeighbor<ZqNDArray<float, 4>>;

}  // namespace ZqPreProcessing
