#include <core/classifierconfig/ZqClassifierFactoryFactory.h>

#include <core/classifier/TensorflowLiteModel.h>
#include <core/classifier/ZqClassifierFactoryTensorflowLite.h>
#include <core/classifierconfig/FullPathCustomClassifierConfig.h>
#include <core/classifierconfig/TemporaryFileScope.h>
#include <core/classifierconfig/ZqClassifierFactoryTensorflowLiteParameters.h>
#include <core/features/Pipeline.h>
#include <core/features/PreProcessorFactories.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <utility>

namespace {

template <typename ConfigManager>
constexpr const char* StoreName() {
  if constexpr (std::is_same_v<ConfigManager, BuiltInClassifierConfig>) {
    return "BuiltInClassifierConfig";
  } else if constexpr (std::is_same_v<ConfigManager, CustomClassifierConfig>) {
    return "CustomClassifierConfig";
  } else {
    return "FullPathCustomClassifierConfig";
  }
}

template <typename ConfigManager>
std::string LoadSignature() {
  return std::string(
             "std::unique_ptr<ZqClassifierFactory> ZqClassifierFactoryFactory::LoadConfig(const ConfigManager &, "
             "const typename ConfigManager::Config &, bool, size_t, double) const [ConfigManager = ") +
         StoreName<ConfigManager>() + "]";
}

template <typename ConfigManager>
std::string LoadTensorflowLiteSignature() {
  return std::string(
             "std::unique_ptr<ZqClassifierFactory> (anonymous namespace)::LoadTensorflowLiteConfig(bool, const "
             "typename "
             "ConfigManager::Config &, size_t, double, const ConfigManager &, const ZqKeyValueList &) [ConfigManager "
             "= ") +
         StoreName<ConfigManager>() + "]";
}

ZqKeyValueList ParseJson(const std::shared_ptr<ZqInputStream>& stream) {
  return ZqKeyValueJsonStore(static_cast<ZqJsonWriter::Formatting>(0), static_cast<ZqJsonWriter::Rounding>(0))
      .Load(stream);
}

std::string ConfigText(const TensorflowLiteConfig& config) { return config.Name(); }
std::string ConfigText(const ZqClassifierCustomConfig& config) { return config.name; }
std::string ConfigText(const ZqClassifierFullPathCustomConfig& config) { return config.path; }

using Samples = ZqNDArray<float, 1>;

// The post-processing chain over the model's output vector; none for an empty list.
std::unique_ptr<ZqPreProcessing::PreProcessor<Samples, Samples>> PostProcessor(
    const std::vector<ZqPreProcessing::Config>& steps, size_t outputSize, ZqTimeInterval interval) {
  if (steps.empty()) return nullptr;
  if (steps.size() == 1) {
    return CreateResampleOrSpectrumPreProcessor(steps[0].name, steps[0].parameters, {outputSize}, interval);
  }
  return std::make_unique<ZqPreProcessing::Pipeline<Samples, Samples>>(Samples::ShapeType{outputSize}, interval, steps);
}

template <unsigned N>
std::unique_ptr<ZqClassifierFactory> MakeFactory(ZqClassifierConfigName name, TensorflowLiteModel model,
                                                 const ZqClassifierFactoryTensorflowLiteParameters& parameters,
                                                 size_t blockLength, ZqTimeInterval blockInterval, bool synchronous) {
  using Output = ZqNDArray<float, N>;
  std::unique_ptr<ZqPreProcessing::PreProcessor<Samples, Output>> pre;
  const Samples::ShapeType input{blockLength};
  if (parameters.preProcessing.size() == 1) {
    const ZqPreProcessing::Config& step = parameters.preProcessing.front();
    if constexpr (N == 1) {
      pre = CreateResampleOrSpectrumPreProcessor(step.name, step.parameters, input, blockInterval);
    } else {
      pre = ZqPreProcessing::details::CreateUnequalInputOutputType<Samples, Output>(step.name, step.parameters, input,
                                                                                    blockInterval);
    }
  } else {
    pre = std::make_unique<ZqPreProcessing::Pipeline<Samples, Output>>(input, blockInterval, parameters.preProcessing);
  }
  auto post = PostProcessor(parameters.postProcessing, model.GetOutputSize(), pre->GetOutputLength());
  return std::make_unique<ZqClassifierFactoryTensorflowLite<N>>(std::move(name), std::move(model), std::move(pre),
                                                                std::move(post), parameters.outputLabels, synchronous);
}

template <typename ConfigManager>
std::unique_ptr<ZqClassifierFactory> LoadTensorflowLiteConfig(bool synchronous,
                                                              const typename ConfigManager::Config& config,
                                                              size_t blockLength, double sampleRateHz,
                                                              const ConfigManager& store,
                                                              const ZqKeyValueList& document) {
  const ZqClassifierFactoryTensorflowLiteParameters parameters(document);
  ZqPrintMessage("Loading Tensorflow-based classifier (%s)", parameters.modelFileName.c_str());
  if (blockLength == 0 || !(sampleRateHz > 0.0)) {
    throw std::invalid_argument(LoadTensorflowLiteSignature<ConfigManager>() +
                                ": block length and sample rate must be above 0");
  }
  const TemporaryFileScope file(store.ReadFile(config, parameters.modelFileName),
                                ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Temporary));
  TensorflowLiteModel model(
      file.GetPath(), std::vector<size_t>(parameters.expectedInputShape.begin(), parameters.expectedInputShape.end()),
      parameters.outputSize);
  const size_t rank = model.GetInputShape().size();
  const ZqTimeInterval blockInterval = ZqTimeInterval::Seconds(static_cast<double>(blockLength) / sampleRateHz);
  ZqClassifierConfigName name{config};
  switch (rank) {
    case 1:
      return MakeFactory<1>(std::move(name), std::move(model), parameters, blockLength, blockInterval, synchronous);
    case 2:
      return MakeFactory<2>(std::move(name), std::move(model), parameters, blockLength, blockInterval, synchronous);
    case 3:
      return MakeFactory<3>(std::move(name), std::move(model), parameters, blockLength, blockInterval, synchronous);
    case 4:
      return MakeFactory<4>(std::move(name), std::move(model), parameters, blockLength, blockInterval, synchronous);
    default:
      throw std::invalid_argument(LoadTensorflowLiteSignature<ConfigManager>() +
                                  ": Unsupported number of output dimension: " + std::to_string(rank));
  }
}

std::vector<std::string> OutputLabels(const ZqKeyValueList& document) {
  std::vector<std::string> labels;
  if (document.HasKey("outputLabels")) {
    for (const ZqValue& label : document.Get("outputLabels").GetValueList()) labels.push_back(label.GetString());
  }
  return labels;
}

}  // namespace

ZqClassifierFactoryFactory::ZqClassifierFactoryFactory()
    : mBuiltIn(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing), "classifiers"),
      mCustom(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "classifiers") {}

std::vector<TensorflowLiteConfig> ZqClassifierFactoryFactory::ListConfigs() const { return mBuiltIn.ListConfigs(); }

std::vector<ZqClassifierCustomConfig> ZqClassifierFactoryFactory::ListCustomConfigs() const {
  return mCustom.ListConfigs();
}

std::vector<ZqClassifierFactoryFactory::ZqClassifierConfigWithOutputLabels>
ZqClassifierFactoryFactory::ListBuiltInConfigsWithLabels() const {
  std::vector<ZqClassifierConfigWithOutputLabels> listed;
  for (const TensorflowLiteConfig& config : ListConfigs()) {
    listed.push_back({config, OutputLabels(ParseJson(mBuiltIn.ReadConfig(config)))});
  }
  return listed;
}

std::vector<ZqClassifierFactoryFactory::ZqClassifierCustomConfigWithOutputLabels>
ZqClassifierFactoryFactory::ListCustomConfigsWithLabels() const {
  std::vector<ZqClassifierCustomConfigWithOutputLabels> listed;
  for (const ZqClassifierCustomConfig& config : ListCustomConfigs()) {
    listed.push_back({config, OutputLabels(ParseJson(mCustom.ReadConfig(config)))});
  }
  return listed;
}

template <typename ConfigManager>
std::unique_ptr<ZqClassifierFactory> ZqClassifierFactoryFactory::LoadConfig(
    const ConfigManager& store, const typename ConfigManager::Config& config, bool synchronous, size_t blockLength,
    double sampleRateHz) const {
  const ZqKeyValueList document = ParseJson(store.ReadConfig(config));
  if (!document.HasKey("type")) {
    throw ZqException(ZqErrorKind::InvalidInput, LoadSignature<ConfigManager>() +
                                                     ": key named 'type', not found in classifier config '" +
                                                     ConfigText(config) + "'");
  }
  const std::string& type = document.Get("type").GetString();
  if (type != "TensorflowLite") {
    throw ZqException(ZqErrorKind::InvalidInput,
                      LoadSignature<ConfigManager>() + ": unknown classifier type '" + type + "'");
  }
  return LoadTensorflowLiteConfig(synchronous, config, blockLength, sampleRateHz, store, document);
}

template std::unique_ptr<ZqClassifierFactory> ZqClassifierFactoryFactory::LoadConfig<BuiltInClassifierConfig>(
    const BuiltInClassifierConfig&, const TensorflowLiteConfig&, bool, size_t, double) const;
template std::unique_ptr<ZqClassifierFactory> ZqClassifierFactoryFactory::LoadConfig<CustomClassifierConfig>(
    const CustomClassifierConfig&, const ZqClassifierCustomConfig&, bool, size_t, double) const;
template std::unique_ptr<ZqClassifierFactory> ZqClassifierFactoryFactory::LoadConfig<FullPathCustomClassifierConfig>(
    const FullPathCustomClassifierConfig&, const ZqClassifierFullPathCustomConfig&, bool, size_t, double) const;

std::unique_ptr<ZqClassifierFactory> ZqClassifierFactoryFactory::Create(const ZqClassifierConfigName& name,
                                                                        size_t blockLength, double sampleRateHz,
                                                                        bool synchronous) const {
  ZqPrintMessage("Selected classifier config: %s", name.Name().c_str());
  const ZqTimestamp started = ZqTimestamp::Now();
  std::unique_ptr<ZqClassifierFactory> factory;
  try {
    if (const auto* builtIn = std::get_if<TensorflowLiteConfig>(&name.AsVariant())) {
      factory = LoadConfig(mBuiltIn, *builtIn, synchronous, blockLength, sampleRateHz);
    } else if (const auto* custom = std::get_if<ZqClassifierCustomConfig>(&name.AsVariant())) {
      factory = LoadConfig(mCustom, *custom, synchronous, blockLength, sampleRateHz);
    } else {
      factory =
          LoadConfig(FullPathCustomClassifierConfig(), std::get<ZqClassifierFullPathCustomConfig>(name.AsVariant()),
                     synchronous, blockLength, sampleRateHz);
    }
  } catch (const std::exception& e) {
    ZqPrintError("Failed to load classifier: %s", e.what());
    throw;
  }
  ZqPrintMessage("Model loading took %f seconds",
                 static_cast<double>(ZqTimestamp::Now().GetNanoSeconds() - started.GetNanoSeconds()) * 1e-9);
  return factory;
}

bool ZqClassifierFactoryFactory::IsValidConfig(const ZqClassifierConfigName& name) const {
  if (const auto* builtIn = std::get_if<TensorflowLiteConfig>(&name.AsVariant())) {
    return mBuiltIn.HasConfig(*builtIn);
  }
  if (const auto* custom = std::get_if<ZqClassifierCustomConfig>(&name.AsVariant())) {
    return mCustom.HasConfig(*custom);
  }
  return FullPathCustomClassifierConfig().HasConfig(std::get<ZqClassifierFullPathCustomConfig>(name.AsVariant()));
}

void ZqClassifierFactoryFactory::DeleteCustomConfig(const ZqClassifierCustomConfig& config) {
  mCustom.DeleteConfig(config);
}

void ZqClassifierFactoryFactory::StoreCustomConfig(const std::shared_ptr<ZqIoUtils::ArchiveReader>& archive) {
  mCustom.StoreConfig(archive);
}
