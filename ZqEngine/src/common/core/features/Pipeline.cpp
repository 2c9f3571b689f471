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

// The names of a pipeline's types, for its error messages.
struct PipelineNames {
  std::string input;
  std::string output;
};

template <typename X>
std::string CreateNextSignature(const PipelineNames& names) {
  return "void ZqPreProcessing::Pipeline<" + names.input + ", " + names.output +
         ">::CreateNextPreProcessor(size_t, ZqSignal<void (const NextInputType &, ZqTimestamp)> &, typename "
         "NextInputType::ShapeType, ZqTimeInterval) [InputType = " +
         names.input + ", OutputType = " + names.output + ", NextInputType = " + support::ArrayName<X>() + "]";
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

template <std::size_t N>
using Array = ZqNDArray<float, N>;
template <std::size_t N>
using SignalOf = ZqSignal<void(const Array<N>&, ZqTimestamp)>;

// Takes the last step's output, whatever its rank: the chain is built once per pair of ranks,
// not once more for every output type of the pipeline.
class ChainEnd {
 public:
  virtual void End(SignalOf<1>& signal, const Array<1>::ShapeType& shape, ZqTimeInterval length) = 0;
  virtual void End(SignalOf<2>& signal, const Array<2>::ShapeType& shape, ZqTimeInterval length) = 0;
  virtual void End(SignalOf<3>& signal, const Array<3>::ShapeType& shape, ZqTimeInterval length) = 0;
  virtual void End(SignalOf<4>& signal, const Array<4>::ShapeType& shape, ZqTimeInterval length) = 0;

 protected:
  ~ChainEnd() = default;
};

// Keeps the last step's output when its type is Out.
template <typename Out>
class OutputEnd final : public ChainEnd {
 public:
  OutputEnd(ZqSignal<void(const Out&, ZqTimestamp)>*& signal, typename Out::ShapeType& shape, ZqTimeInterval& length)
      : mSignal(signal), mShape(shape), mLength(length) {}
  void End(SignalOf<1>& signal, const Array<1>::ShapeType& shape, ZqTimeInterval length) override {
    Keep<Array<1>>(signal, shape, length);
  }
  void End(SignalOf<2>& signal, const Array<2>::ShapeType& shape, ZqTimeInterval length) override {
    Keep<Array<2>>(signal, shape, length);
  }
  void End(SignalOf<3>& signal, const Array<3>::ShapeType& shape, ZqTimeInterval length) override {
    Keep<Array<3>>(signal, shape, length);
  }
  void End(SignalOf<4>& signal, const Array<4>::ShapeType& shape, ZqTimeInterval length) override {
    Keep<Array<4>>(signal, shape, length);
  }

 private:
  template <typename Y>
  void Keep(ZqSignal<void(const Y&, ZqTimestamp)>& signal, const typename Y::ShapeType& shape, ZqTimeInterval length) {
    if constexpr (std::is_same_v<Y, Out>) {
      mSignal = &signal;
      mShape = shape;
      mLength = length;
    } else {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "Output type of last pre-processor step does not match output type of pipeline.");
    }
  }

  ZqSignal<void(const Out&, ZqTimestamp)>*& mSignal;
  typename Out::ShapeType& mShape;
  ZqTimeInterval& mLength;
};

template <typename X>
void CreateNextPreProcessor(const std::vector<Config>& configs, const PipelineNames& names, ChainEnd& end,
                            std::size_t index, ZqSignal<void(const X&, ZqTimestamp)>& signal,
                            const typename X::ShapeType& inputShape, ZqTimeInterval inputInterval);

template <typename X, typename Y>
void CreatePreProcessor(const std::vector<Config>& configs, const PipelineNames& names, ChainEnd& end,
                        std::size_t index, ZqSignal<void(const X&, ZqTimestamp)>& signal,
                        const typename X::ShapeType& inputShape, ZqTimeInterval inputInterval) {
  std::shared_ptr<PreProcessor<X, Y>> step = CreateStep<X, Y>(configs[index], inputShape, inputInterval);
  // The slot owns the step: the step lives as long as the signal before it.
  signal.connect([step](const X& data, ZqTimestamp timestamp) { step->AddData(data, timestamp); });
  if (index + 1 < configs.size()) {
    auto& next = step->GetDataReadySignal();
    const auto shape = step->GetOutputShape();
    const ZqTimeInterval length = step->GetOutputLength();
    CreateNextPreProcessor<Y>(configs, names, end, index + 1, next, shape, length);
    return;
  }
  end.End(step->GetDataReadySignal(), step->GetOutputShape(), step->GetOutputLength());
}

template <typename X>
void CreateNextPreProcessor(const std::vector<Config>& configs, const PipelineNames& names, ChainEnd& end,
                            std::size_t index, ZqSignal<void(const X&, ZqTimestamp)>& signal,
                            const typename X::ShapeType& inputShape, ZqTimeInterval inputInterval) {
  try {
    const Config& config = configs[index];
    std::size_t rank = X::NDim();
    if (config.parameters.HasKey("outputShape")) {
      rank = config.parameters.Get("outputShape").GetValueList().Size();
    }
    switch (rank) {
      case 1:
        CreatePreProcessor<X, Array<1>>(configs, names, end, index, signal, inputShape, inputInterval);
        break;
      case 2:
        CreatePreProcessor<X, Array<2>>(configs, names, end, index, signal, inputShape, inputInterval);
        break;
      case 3:
        CreatePreProcessor<X, Array<3>>(configs, names, end, index, signal, inputShape, inputInterval);
        break;
      case 4:
        CreatePreProcessor<X, Array<4>>(configs, names, end, index, signal, inputShape, inputInterval);
        break;
      default:
        throw std::invalid_argument("ZqPreProcessing::Pipeline: Unsupported number of output dimension: " +
                                    std::to_string(rank));
    }
  } catch (const std::exception& e) {
    throw ZqException(
        ZqErrorKind::InvalidInput,
        CreateNextSignature<X>(names) + ": Failed to construct ZqPreProcessing::PreProcessor: " + e.what());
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
  if (mConfigs.size() > kMostPipelineSteps) {
    throw ZqException(ZqErrorKind::InvalidInput, ConstructorSignature<In, Out>() + ": Preprocessing pipeline of " +
                                                     std::to_string(mConfigs.size()) + " steps; at most " +
                                                     std::to_string(kMostPipelineSteps) + " are supported.");
  }
  const PipelineNames names{support::ArrayName<In>(), support::ArrayName<Out>()};
  OutputEnd<Out> end(mOutputSignal, mOutputShape, mOutputLength);
  CreateNextPreProcessor<In>(mConfigs, names, end, 0, mInputSignal, mInputShape, mInputInterval);
}

template <typename In, typename Out>
Pipeline<In, Out>::~Pipeline() = default;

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
