#pragma once

#include <core/dsp/resample/ZqResampler.h>
#include <core/features/ZqPreProcessing.h>

#include <array>
#include <cstddef>
#include <memory>

namespace ZqPreProcessing {

// Converts each block of samples to another sample rate with one streaming converter
// (ZqResampler): consecutive blocks join into one continuous signal. Every output holds
// ceil(L x outputSampleRate / inputSampleRate) samples (L the configured block length),
// zero where the converter gave nothing yet. One output per block, with the block's timestamp;
// the output length is the input interval. A copy starts with a fresh converter.
//
// Construction throws ZqResampler's errors, and std::runtime_error when the output would hold
// more than kMaxValueCount samples or the rates give no count.
class Resample : public PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>> {
 public:
  Resample(std::array<std::size_t, 1> inputShape, ZqTimeInterval interval, double inputSampleRate,
           double outputSampleRate, ZqResampler::Type type);
  ~Resample() override;

  void AddData(const ZqNDArray<float, 1>& data, ZqTimestamp timestamp) override;
  DataReadySignal& GetDataReadySignal() override { return mDataReady; }
  ZqNDArray<float, 1>::ShapeType GetOutputShape() const override { return mOutputShape; }
  ZqTimeInterval GetOutputLength() const override { return mInterval; }
  std::unique_ptr<PreProcessor> Copy() const override;

 private:
  const std::array<std::size_t, 1> mInputShape;
  const ZqTimeInterval mInterval;
  const double mInputSampleRate;
  const double mOutputSampleRate;
  const ZqResampler::Type mType;
  ZqResampler mResampler;
  std::array<std::size_t, 1> mOutputShape{};
  DataReadySignal mDataReady;
};

}  // namespace ZqPreProcessing
