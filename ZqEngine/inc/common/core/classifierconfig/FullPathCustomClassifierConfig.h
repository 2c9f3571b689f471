#pragma once

#include <core/classifier/ZqClassifierConfigName.h>

#include <memory>
#include <string>

class ZqInputStream;

// The full-path store: any configuration folder named by its full path, read in place. Holds
// nothing. Any thread.
class FullPathCustomClassifierConfig {
 public:
  using Config = ZqClassifierFullPathCustomConfig;

  static constexpr const char* kReadConfigSignature =
      "std::shared_ptr<ZqInputStream> FullPathCustomClassifierConfig::ReadConfig(const "
      "ZqClassifierFullPathCustomConfig &) const";

  // True when the path is a folder holding a configuration file.
  bool HasConfig(const ZqClassifierFullPathCustomConfig& config) const;
  // As CustomClassifierConfig::ReadConfig, with the full path in the messages.
  std::shared_ptr<ZqInputStream> ReadConfig(const ZqClassifierFullPathCustomConfig& config) const;
  // A file of the configuration by its path relative to the folder; refused as the built-in
  // store refuses it.
  std::shared_ptr<ZqInputStream> ReadFile(const ZqClassifierFullPathCustomConfig& config,
                                          const std::string& relativePath) const;
};
