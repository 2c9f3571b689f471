#pragma once

#include <core/features/ZqPreProcessing.h>

#include <functional>
#include <memory>

namespace ZqPreProcessing {

// Removes the first axis of its input by combining, value by value, all rows along it:
// output[j] = f(... f(f(init, row0[j]), row1[j]) ..., rowLast[j]), rows in ascending order. One
// output per input, announced inside AddData with the input's timestamp. Rows are read by
// logical index, so a transposed (non-contiguous) input reduces like its contiguous copy.
//
// Exists for 2 to 1, 3 to 2 and 4 to 3. The constructor checks nothing. An input whose shape
// differs from the configured one (lengths of 0 are not checked) is logged ("Data shape does
// not match expected shape. Shape is <given>, expected <configured>.") and dropped.
template <typename In, typename Out>
class Reduce : public PreProcessor<In, Out> {
  static_assert(Out::NDim() + 1 == In::NDim(), "Reduce removes exactly one axis");

 public:
  using typename PreProcessor<In, Out>::DataReadySignal;
  using Function = std::function<float(const float&, const float&)>;

  Reduce(typename In::ShapeType inputShape, ZqTimeInterval inputLength, Function reduce, float init);

  void AddData(const In& data, ZqTimestamp timestamp) override;
  DataReadySignal& GetDataReadySignal() override { return mDataReady; }
  typename Out::ShapeType GetOutputShape() const override { return mOutputShape; }
  ZqTimeInterval GetOutputLength() const override { return mInputLength; }
  std::unique_ptr<PreProcessor<In, Out>> Copy() const override;

 private:
  const typename In::ShapeType mInputShape;
  typename Out::ShapeType mOutputShape;
  const ZqTimeInterval mInputLength;
  const float mInit;
  const Function mReduce;
  DataReadySignal mDataReady;
};

extern template class Reduce<ZqNDArray<float, 2>, ZqNDArray<float, 1>>;
extern template class Reduce<ZqNDArray<float, 3>, ZqNDArray<float, 2>>;
extern template class Reduce<ZqNDArray<float, 4>, ZqNDArray<float, 3>>;

}  // namespace ZqPreProcessing
