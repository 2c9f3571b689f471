#pragma once

#include <core/classifier/ZqClassifierConfigName.h>
#include <core/classifier/ZqClassifierFactory.h>
#include <core/classifierconfig/BuiltInClassifierConfig.h>
#include <core/classifierconfig/CustomClassifierConfig.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The entry to the classifier configurations: lists them with their labels, tells whether one
// exists, deletes custom ones, and loads one into a classifier factory. A light value: it holds
// the built-in store (the platform's array-processing folder, sub-folder "classifiers") and the
// custom store ("classifiers" in the platform's settings folder), and touches no file until
// asked; nothing is cached. No lock: callers serialise storing, deleting and loading one custom
// name.
class ZqClassifierFactoryFactory {
 public:
  struct ZqClassifierConfigWithOutputLabels {
    TensorflowLiteConfig config;
    std::vector<std::string> outputLabels;
  };
  struct ZqClassifierCustomConfigWithOutputLabels {
    ZqClassifierCustomConfig config;
    std::vector<std::string> outputLabels;
  };

  ZqClassifierFactoryFactory();

  // The built-in kinds in listing order (BuiltInClassifierConfig::ListingOrder).
  std::vector<TensorflowLiteConfig> ListConfigs() const;
  std::vector<ZqClassifierCustomConfig> ListCustomConfigs() const;
  // Each configuration with the "outputLabels" of its file (empty without the key). The first
  // configuration that cannot be read or parsed, or whose labels are not strings, fails the
  // whole listing with its error.
  std::vector<ZqClassifierConfigWithOutputLabels> ListBuiltInConfigsWithLabels() const;
  std::vector<ZqClassifierCustomConfigWithOutputLabels> ListCustomConfigsWithLabels() const;

  // Loads the named configuration for classifiers given blocks of blockLength samples at
  // sampleRateHz; synchronous classifiers work inside Classify, the others on threads of their
  // own. Logs "Selected classifier config: %s", then "Model loading took %f seconds", or "Failed
  // to load classifier: %s" and throws the failure on (see LoadConfig).
  std::unique_ptr<ZqClassifierFactory> Create(const ZqClassifierConfigName& name, size_t blockLength,
                                              double sampleRateHz, bool synchronous) const;
  // True when the alternative's store knows the configuration (always for a built-in kind).
  bool IsValidConfig(const ZqClassifierConfigName& name) const;
  // CustomClassifierConfig::DeleteConfig.
  void DeleteCustomConfig(const ZqClassifierCustomConfig& config);
  // CustomClassifierConfig::StoreConfig.
  void StoreCustomConfig(const std::shared_ptr<ZqIoUtils::ArchiveReader>& archive);

  // Reads, checks and loads one configuration of the store: the JSON file ("type" must be
  // "TensorflowLite"), its parameters, the model (copied to a private temporary file that is
  // removed again, at most TemporaryFileScope::kMaxBytes), the pre-processing chain from blocks
  // of blockLength samples to the model's input and the optional post-processing chain. Throws
  // the stores', the parameters', the model's, the chains' and the factory's errors, and
  // std::runtime_error kLoadSignature + ": key named 'type', not found in classifier config
  // '<name>'" or ": unknown classifier type '<type>'" (with the store's name in the signature).
  template <typename ConfigManager>
  std::unique_ptr<ZqClassifierFactory> LoadConfig(const ConfigManager& store,
                                                  const typename ConfigManager::Config& config, bool synchronous,
                                                  size_t blockLength, double sampleRateHz) const;

  const BuiltInClassifierConfig& GetBuiltInStore() const { return mBuiltIn; }
  const CustomClassifierConfig& GetCustomStore() const { return mCustom; }

 private:
  BuiltInClassifierConfig mBuiltIn;
  CustomClassifierConfig mCustom;
};
