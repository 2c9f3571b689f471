#include <core/classifier/ZqClassifierFactoryFactory.h>

#include <core/classifier/EnergyVoiceActivityClassifier.h>

#include <zqf/log/ZqLog.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

struct ModelRegistry {
  std::mutex mutex;
  std::map<std::string, ZqClassifierFactoryFactory::ModelLoader> loaders;
};

ModelRegistry& Registry() {
  static ModelRegistry* registry = [] {
    auto* made = new ModelRegistry;
    made->loaders[std::string(TensorflowLiteConfig::VoiceActivityDetection::kPath)] =
        [](const ZqClassifierSettings& settings) {
          return ZqClassifierFactory::Maker([settings](ZqClassifierFactory::ErrorCallback onError) {
            return std::make_unique<EnergyVoiceActivityClassifier>(settings.samplesPerBlock, settings.sampleRateHz,
                                                                   settings.synchronous, std::move(onError));
          });
        };
    return made;
  }();
  return *registry;
}

// The folder of a built-in kind, the text of the other names.
std::string ModelName(const ZqClassifierConfigName& name) {
  if (const auto* builtIn = std::get_if<TensorflowLiteConfig>(&name.AsVariant())) {
    return std::string(builtIn->Path());
  }
  return name.Name();
}

ZqClassifierFactoryFactory::ModelLoader FindLoader(const std::string& modelName) {
  ModelRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.loaders.find(modelName);
  return found == registry.loaders.end() ? ZqClassifierFactoryFactory::ModelLoader() : found->second;
}

}  // namespace

std::unique_ptr<ZqClassifierFactory> ZqClassifierFactoryFactory::Create(const ZqClassifierConfigName& name,
                                                                        unsigned long samplesPerBlock,
                                                                        double sampleRate, bool synchronous) const {
  const std::string displayName = name.Name();
  ZqPrintMessage("Selected classifier config: %s", displayName.c_str());
  const auto started = std::chrono::steady_clock::now();
  ZqClassifierFactory::Maker maker;
  try {
    if (samplesPerBlock == 0) {
      throw std::invalid_argument(std::string(kCreateSignature) + ": samplesPerBlock must be > 0");
    }
    if (!(sampleRate > 0.0)) {
      throw std::invalid_argument(std::string(kCreateSignature) + ": sampleRate must be > 0");
    }
    const std::string modelName = ModelName(name);
    ModelLoader loader = FindLoader(modelName);
    if (!loader) {
      throw std::runtime_error(std::string(kCreateSignature) + ": No classifier model available for " + modelName);
    }
    maker = loader(ZqClassifierSettings{samplesPerBlock, sampleRate, synchronous});
  } catch (const std::exception& error) {
    ZqPrintError("Failed to load classifier: %s", error.what());
    throw;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ZqPrintMessage("Model loading took %f seconds", took.count());
  return std::make_unique<ZqClassifierFactory>(std::move(maker));
}

ZqScopedClassifierModelOverride::ZqScopedClassifierModelOverride(std::string modelName,
                                                                 ZqClassifierFactoryFactory::ModelLoader loader)
    : mModelName(std::move(modelName)) {
  ModelRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.loaders.find(mModelName);
  if (found != registry.loaders.end()) {
    mPrevious = std::move(found->second);
  }
  registry.loaders[mModelName] = std::move(loader);
}

ZqScopedClassifierModelOverride::~ZqScopedClassifierModelOverride() {
  ModelRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  if (mPrevious) {
    registry.loaders[mModelName] = std::move(*mPrevious);
  } else {
    registry.loaders.erase(mModelName);
  }
}
