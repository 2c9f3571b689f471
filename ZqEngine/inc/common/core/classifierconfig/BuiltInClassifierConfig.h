#pragma once

#include <core/classifier/ZqClassifierConfigName.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class ZqInputStream;

// The built-in store: the configurations of the built-in kinds, delivered read-only as protected
// resources. Each kind is the protected folder "<sub-folder>/<kind's Path()>" of the resource
// folder, listed through the store's index and read deciphered with the resource key. Holds only
// paths and the offered kinds; every call reads the disk again. Any thread.
class BuiltInClassifierConfig {
 public:
  using Config = TensorflowLiteConfig;

  static constexpr const char* kReadConfigSignature =
      "std::shared_ptr<ZqInputStream> BuiltInClassifierConfig::ReadConfig(const TensorflowLiteConfig &) const";

  // Every kind, in the order of the listings: "Voice Activity Detection", "Blister MPE",
  // "Blister round tube", the four drone kinds, "Octave Band Analysis".
  static std::vector<TensorflowLiteConfig> ListingOrder();

  // Offers every kind in listing order.
  BuiltInClassifierConfig(std::filesystem::path resourceFolder, std::filesystem::path subFolder);

  std::vector<TensorflowLiteConfig> ListConfigs() const { return mOffered; }
  bool HasConfig(const TensorflowLiteConfig& config) const;
  // The plaintext of the kind's configuration file: the first name, in the index's sorted order,
  // that begins with "classifier_config_" and ends in ".json". Throws std::runtime_error
  // kReadConfigSignature + ": classifier config folder '<Name()>' was empty" for a kind without
  // files and ": could not find any file with prefix 'classifier_config_' and '.json' file
  // ending in '<Name()>' classifier config" without a configuration file; the errors of the
  // file and of deciphering pass through.
  std::shared_ptr<ZqInputStream> ReadConfig(const TensorflowLiteConfig& config) const;
  // The plaintext of a file of the kind by its path relative to the kind's folder. A path that
  // is empty, absolute or has a ".." element is refused (ZqClassifierConfigFiles::CheckedPath).
  std::shared_ptr<ZqInputStream> ReadFile(const TensorflowLiteConfig& config, const std::string& relativePath) const;
  // What a load of the kind reads, as stored: the resource folder's path, the store's index and
  // every file that the index lists in the kind's folder and below, each with its virtual path
  // (a file that is missing with no bytes). Equal texts read the same configuration.
  std::string StoredBytes(const TensorflowLiteConfig& config) const;

 private:
  std::string VirtualFolder(const TensorflowLiteConfig& config) const;

  std::filesystem::path mResourceFolder;
  std::filesystem::path mSubFolder;
  std::vector<TensorflowLiteConfig> mOffered;
};
