#pragma once

#include <core/features/ZqPreProcessing.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace ZqPreProcessing {

// A chain of configured steps that behaves like one step: its input is that of the first step,
// its output that of the last. Each step is made by the step factories (PreProcessorFactories.h);
// its output rank is the number of entries of its "outputShape" when it has one, else its
// input rank, so the rank may change at any step, up and down. Every step is fed by the
// data-ready signal of the one before it, inside the pipeline's AddData and on its thread.
//
// Each step is owned by the slot that feeds it, so destroying the pipeline releases the chain
// from its start, and whoever listens on the pipeline's data-ready signal (the last step's) is
// disconnected with it. A copy builds a new chain from the same configurations.
//
// Construction throws std::runtime_error "<constructor signature>: Preprocessing pipeline is
// empty.", and "<constructor signature>: Preprocessing pipeline of <count> steps; at most
// <kMostPipelineSteps> are supported." before any step is built; any error while building a step, std::invalid_argument
// "ZqPreProcessing::Pipeline: Unsupported number of output dimension: <count>" for an
// "outputShape" of other than 1 to 4 entries, and std::runtime_error "Output type of last
// pre-processor step does not match output type of pipeline." come wrapped, once per step up to
// the failing one (the first step outermost), as std::runtime_error "<CreateNextPreProcessor
// signature>: Failed to construct ZqPreProcessing::PreProcessor: <inner message>". Errors of the
// steps' AddData reach the caller of AddData unchanged.
template <typename In, typename Out>
class Pipeline : public PreProcessor<In, Out> {
 public:
  using typename PreProcessor<In, Out>::DataReadySignal;

  Pipeline(const typename In::ShapeType& inputShape, ZqTimeInterval inputInterval, const std::vector<Config>& configs);
  ~Pipeline() override;

  void AddData(const In& data, ZqTimestamp timestamp) override;
  DataReadySignal& GetDataReadySignal() override { return *mOutputSignal; }
  typename Out::ShapeType GetOutputShape() const override { return mOutputShape; }
  ZqTimeInterval GetOutputLength() const override { return mOutputLength; }
  std::unique_ptr<PreProcessor<In, Out>> Copy() const override;

 private:
  const typename In::ShapeType mInputShape;
  const ZqTimeInterval mInputInterval;
  const std::vector<Config> mConfigs;
  ZqSignal<void(const In&, ZqTimestamp)> mInputSignal;
  DataReadySignal* mOutputSignal = nullptr;
  typename Out::ShapeType mOutputShape{};
  ZqTimeInterval mOutputLength{0};
};

extern template class Pipeline<ZqNDArray<float, 1>, ZqNDArray<float, 1>>;
extern template class Pipeline<ZqNDArray<float, 1>, ZqNDArray<float, 2>>;
extern template class Pipeline<ZqNDArray<float, 1>, ZqNDArray<float, 3>>;
extern template class Pipeline<ZqNDArray<float, 1>, ZqNDArray<float, 4>>;

}  // namespace ZqPreProcessing
