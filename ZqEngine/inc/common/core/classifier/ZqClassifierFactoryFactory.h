#pragma once

#include <core/classifier/ZqClassifierConfigName.h>
#include <core/classifier/ZqClassifierFactory.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// How a classifier is to run.
struct ZqClassifierSettings {
  unsigned long samplesPerBlock = 0;  // samples per classified block
  double sampleRateHz = 0.0;
  bool synchronous = false;  // false: pre-processing and model run on threads of their own
};

// The entry to the built-in and custom classifier configurations.
class ZqClassifierFactoryFactory {
 public:
  static constexpr const char* kCreateSignature =
      "std::unique_ptr<ZqClassifierFactory> ZqClassifierFactoryFactory::Create(const ZqClassifierConfigName &, "
      "unsigned long, double, bool) const";

  // Loads a model for the settings and returns the maker of its classifiers; may throw.
  using ModelLoader = std::function<ZqClassifierFactory::Maker(const ZqClassifierSettings&)>;

  ZqClassifierFactoryFactory() = default;

  // The factory of the named configuration, loaded for blocks of samplesPerBlock samples at
  // sampleRate hertz. Logs "Selected classifier config: %s" before and "Model loading took %f
  // seconds" after loading. A failure to load is logged as "Failed to load classifier: %s" and
  // thrown on: std::invalid_argument (kCreateSignature followed by the text) for no samples per
  // block or a sample rate that is not above 0, std::runtime_error for a model that is not
  // available, and whatever the model's loader throws.
  std::unique_ptr<ZqClassifierFactory> Create(const ZqClassifierConfigName& name, unsigned long samplesPerBlock,
                                              double sampleRate, bool synchronous) const;
};

// Replaces the loader of a model (by model file name) for the lifetime of this object; the
// previous loader returns afterwards. For tests and for the classifier runtime once it is there.
class ZqScopedClassifierModelOverride {
 public:
  ZqScopedClassifierModelOverride(std::string modelName, ZqClassifierFactoryFactory::ModelLoader loader);
  ~ZqScopedClassifierModelOverride();
  ZqScopedClassifierModelOverride(const ZqScopedClassifierModelOverride&) = delete;
  ZqScopedClassifierModelOverride& operator=(const ZqScopedClassifierModelOverride&) = delete;

 private:
  std::string mModelName;
  std::optional<ZqClassifierFactoryFactory::ModelLoader> mPrevious;
};
