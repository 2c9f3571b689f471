#include <core/features/Pipeline.h>

#include "PreProcessingSupport.h"

#include <core/features/PreProcessorFactories.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace ZqPreProcessing {

namespace {

template <typename In, typename Out>
std::string PipelineArguments() {
  return "InputType = " + support::ArrayName<In>() + ", OutputType = " + support::ArrayName<Out>();
}

template <typename In, typename Out>
std::string ConstructorSignature() {
  return "ZqPreProcessing::Pipeline<" + support::ArrayName<In>() + ", " + support::ArrayName<Out>() +
         ">::Pipeline(typename InputType::ShapeType, ZqTimeInterval, const std::vector<Config> &) [" +
         PipelineArguments<In, Out>() + "]";
}

template <typename In, typename Out, typename X>
std::string CreateNextSignature() {
  return "void ZqPreProcessing::Pipeline<" + support::ArrayName<In>() + ", " + support::ArrayName<Out>() +
         ">::CreateNextPreProcessor(size_t, ZqSignal<void (const NextInputType &, ZqTimestamp)> &, typename "
         "NextInputType::ShapeType, ZqTimeInterval) [" +
         PipelineArguments<In, Out>() + ", NextInputType = " + support::ArrayName<X>() + "]";
}

// The step for (X, Y) from the factory of that rank pair.
template <typename X, typename Y>
std::unique_ptr<PreProcessor<X, Y>> CreateStep(const Config& config, const typename X::ShapeType& inputShape,
                                               ZqTimeInterval inputInterval) {
  if constexpr (X::NDim() == 1 && Y::NDim() == 1) {
    return CreateResampleOrSpectrumPreProcessor(config.name, config.parameters, inputShape, inputInterval);
  } else if constexpr (X::NDim() == Y::NDim()) {
    return details::CreateEqualInputOutputType<X>(config.name, config.parameters, inputShape, inputInterval);
  } else {
    return details::CreateUnequalInputOutputType<X, Y>(config.name, config.parameters, inputShape, inputInterval);
  }
}

}  // namespace

template <typename In, typename Out>
Pipeline<In, Out>::Pipeline(const typename In::ShapeType& inputShape, ZqTimeInterval inputInterval,
                            const std::vector<Config>& configs)
    : mInputShape(inputShape), mInputInterval(inputInterval), mConfigs(configs) {
  if (mConfigs.empty()) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      ConstructorSignature<In, Out>() + ": Preprocessing pipeline is empty.");
  }
  CreateNextPreProcessor<In>(0, mInputSignal, mInputShape, mInputInterval);
}

template <typename In, typename Out>
Pipeline<In, Out>::~Pipeline() = default;

template <typename In, typename Out>
template <typename X>
void Pipeline<In, Out>::CreateNextPreProcessor(std::size_t index, ZqSignal<void(const X&, ZqTimestamp)>& signal,
                                               const typename X::ShapeType& inputShape, ZqTimeInterval inputInterval) {
  try {
    const Config& config = mConfigs[index];
    std::size_t rank = X::NDim();
    if (config.parameters.HasKey("outputShape")) {
      rank = config.parameters.Get("outputShape").GetValueList().Size();
    }
    switch (rank) {
      case 1:
        CreatePreProcessor<X, ZqNDArray<float, 1>>(index, config, signal, inputShape, inputInterval);
        break;
      case 2:
        CreatePreProcessor<X, ZqNDArray<float, 2>>(index, config, signal, inputShape, inputInterval);
        break;
      case 3:
        CreatePreProcessor<X, ZqNDArray<float, 3>>(index, config, signal, inputShape, inputInterval);
        break;
      case 4:
        CreatePreProcessor<X, ZqNDArray<float, 4>>(index, config, signal, inputShape, inputInterval);
        break;
      default:
        throw std::invalid_argument("ZqPreProcessing::Pipeline: Unsupported number of output dimension: " +
                                    std::to_string(rank));
    }
  } catch (const std::exception& e) {
    throw ZqException(
        ZqErrorKind::InvalidInput,
        CreateNextSignature<In, Out, X>() + ": Failed to construct ZqPreProcessing::PreProcessor: " + e.what());
  }
}

template <typename In, typename Out>
template <typename X, typename Y>
void Pipeline<In, Out>::CreatePreProcessor(std::size_t index, const Config& config,
                                           ZqSignal<void(const X&, ZqTimestamp)>& signal,
                                           const typename X::ShapeType& inputShape, ZqTimeInterval inputInterval) {
  std::shared_ptr<PreProcessor<X, Y>> step = CreateStep<X, Y>(config, inputShape, inputInterval);
  // The slot owns the step: the step lives as long as the signal before it.
  signal.connect([step](const X& data, ZqTimestamp timestamp) { step->AddData(data, timestamp); });
  if (index + 1 < mConfigs.size()) {
    auto& next = step->GetDataReadySignal();
    const auto shape = step->GetOutputShape();
    const ZqTimeInterval length = step->GetOutputLength();
    CreateNextPreProcessor<Y>(index + 1, next, shape, length);
    return;
  }
  if constexpr (std::is_same_v<Y, Out>) {
    mOutputSignal = &step->GetDataReadySignal();
    mOutputShape = step->GetOutputShape();
    mOutputLength = step->GetOutputLength();
  } else {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "Output type of last pre-processor step does not match output type of pipeline.");
  }
}

template <typename In, typename Out>
void Pipeline<In, Out>::AddData(const In& data, ZqTimestamp timestamp) {
  mInputSignal(data, timestamp);
}

template <typename In, typename Out>
std::unique_ptr<PreProcessor<In, Out>> Pipeline<In, Out>::Copy() const {
  return std::make_unique<Pipeline>(mInputShape, mInputInterval, mConfigs);
}

template class Pipeline<ZqNDArray<float, 1>, ZqNDArray<float, 1>>;
template class Pipeline<ZqNDArray<float, 1>, ZqNDArray<float, 2>>;
template class Pipeline<ZqNDArray<float, 1>, ZqNDArray<float, 3>>;
template class Pipeline<ZqNDArray<float, 1>, ZqNDArray<float, 4>>;

}  // namespace ZqPreProcessing
