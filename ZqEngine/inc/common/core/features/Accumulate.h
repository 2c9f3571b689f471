#pragma once

#include <core/features/SampleDataProcessor.h>
#include <core/features/ZqPreProcessing.h>

#include <cstdint>
#include <memory>

namespace ZqPreProcessing {

// Gathers input arrays into larger outputs through a synchronous SampleDataProcessor, so every
// output is announced inside the AddData that completes it.
//
// Same rank (1 to 1 ... 4 to 4): inputs are joined along their first axis. One rank up (1 to 2,
// 2 to 3, 3 to 4): each input becomes one row of a new first axis. Successive outputs share
// `overlap` rows; with inverse order inputs stack newest first. Outputs are stamped t0, t0 + d,
// t0 + 2d, ... (t0 the first input's timestamp, d the output period), whatever later inputs
// carry.
//
// Construction throws std::runtime_error, in this order: "Can't accumulate with more input (<P
// in>) than output (<P out>) samples"; for the other rank pairs "Accumulate: Output dimensions
// must be equal to or one higher than input dimensions."; "Accumulate: Output shape must match
// input shape except for the first dimension."; "Accumulate: Input shape dimension <d> has length
// 0." (the time of an input row would be undefined); "Accumulate: Overlap cannot be greater than
// length of the first output dimension."; then the sampler's std::invalid_argument. Shapes of
// more than kMaxValueCount values are refused first. An input of another shape is logged
// ("Data shape does not match expected shape.") and dropped.
template <typename In, typename Out>
class Accumulate : public PreProcessor<In, Out> {
 public:
  using typename PreProcessor<In, Out>::DataReadySignal;

  Accumulate(typename In::ShapeType inputShape, typename Out::ShapeType outputShape, ZqTimeInterval inputLength,
             int32_t overlap, SampleDataProcessorOptions::Padding padding, bool inverseOrder);
  ~Accumulate() override;

  void AddData(const In& data, ZqTimestamp timestamp) override;
  DataReadySignal& GetDataReadySignal() override { return mDataReady; }
  typename Out::ShapeType GetOutputShape() const override { return mOutputShape; }
  ZqTimeInterval GetOutputLength() const override { return mOutputLength; }
  std::unique_ptr<PreProcessor<In, Out>> Copy() const override;

  ZqTimeInterval GetOutputPeriod() const { return mOutputPeriod; }

 private:
  void InitSampleDataProcessor();
  void OnFrame(std::span<float> frame);

  const typename In::ShapeType mInputShape;
  const typename Out::ShapeType mOutputShape;
  const int32_t mOverlap;
  const SampleDataProcessorOptions::Padding mPadding;
  const bool mInverseOrder;
  const ZqTimeInterval mInputLength;
  ZqTimeInterval mOutputLength;
  ZqTimeInterval mOutputPeriod;
  ZqTimestamp mNextOutputTime = ZqTimestamp::DistantPast();
  uint64_t mFrameLength = 0;
  uint64_t mFrameOverlap = 0;
  std::unique_ptr<SampleDataProcessor<float, false>> mSampler;
  DataReadySignal mDataReady;
};

#define ZQ_ACCUMULATE_EXTERN(I, O) extern template class Accumulate<ZqNDArray<float, I>, ZqNDArray<float, O>>;
ZQ_ACCUMULATE_EXTERN(1, 1)
ZQ_ACCUMULATE_EXTERN(1, 2)
ZQ_ACCUMULATE_EXTERN(1, 3)
ZQ_ACCUMULATE_EXTERN(1, 4)
ZQ_ACCUMULATE_EXTERN(2, 1)
ZQ_ACCUMULATE_EXTERN(2, 2)
ZQ_ACCUMULATE_EXTERN(2, 3)
ZQ_ACCUMULATE_EXTERN(2, 4)
ZQ_ACCUMULATE_EXTERN(3, 1)
ZQ_ACCUMULATE_EXTERN(3, 2)
ZQ_ACCUMULATE_EXTERN(3, 3)
ZQ_ACCUMULATE_EXTERN(3, 4)
ZQ_ACCUMULATE_EXTERN(4, 1)
ZQ_ACCUMULATE_EXTERN(4, 2)
ZQ_ACCUMULATE_EXTERN(4, 3)
ZQ_ACCUMULATE_EXTERN(4, 4)
#undef ZQ_ACCUMULATE_EXTERN

}  // namespace ZqPreProcessing
