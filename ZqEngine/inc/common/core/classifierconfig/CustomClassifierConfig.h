#pragma once

#include <core/classifier/ZqClassifierConfigName.h>
#include <core/classifierconfig/TemporaryFileScope.h>

#include <zqf/io/ZqIoUtils.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class ZqInputStream;

// The custom store: one folder per uploaded configuration in the custom folder, named
// "<name>.zqclassifier"; the configuration's name is that folder name. The store never creates
// the custom folder. Holds only its path; every call reads the disk again. Not coordinated:
// callers serialise deleting and reading one name.
class CustomClassifierConfig {
 public:
  using Config = ZqClassifierCustomConfig;

  static constexpr const char* kExtension = ".zqclassifier";
  static constexpr const char* kReadConfigSignature =
      "std::shared_ptr<ZqInputStream> CustomClassifierConfig::ReadConfig(const ZqClassifierCustomConfig &) const";
  static constexpr const char* kNoConfig = "No custom config with name: ";

  explicit CustomClassifierConfig(std::filesystem::path customFolder);

  const std::filesystem::path& GetFolder() const { return mFolder; }
  // The folders of the custom folder whose names end in ".zqclassifier" (not hidden ones), in
  // the file system's order; empty when the custom folder does not exist.
  std::vector<ZqClassifierCustomConfig> ListConfigs() const;
  // True when ListConfigs holds the name, byte for byte.
  bool HasConfig(const ZqClassifierCustomConfig& config) const;
  // The configuration file (the first "classifier_config_*.json" of the folder's listing).
  // Throws the folder listing's error for a name that is no folder of the store,
  // kReadConfigSignature + ": could not find any file with prefix 'classifier_config_' and
  // '.json' file ending in '<name>' classifier config" without one, and std::runtime_error
  // kNoConfig + name for a name that is not a single folder name.
  std::shared_ptr<ZqInputStream> ReadConfig(const ZqClassifierCustomConfig& config) const;
  // A file of the configuration by its path relative to the configuration's folder; refused as
  // the built-in store refuses it, and for a name that is not a single folder name.
  std::shared_ptr<ZqInputStream> ReadFile(const ZqClassifierCustomConfig& config,
                                          const std::string& relativePath) const;
  // Removes the configuration's folder with everything in it. Only a folder directly in the
  // custom folder whose name ends in ".zqclassifier" is removed; any other name ("", ".", "..",
  // absolute, with a separator, "__MACOSX", a file) throws std::runtime_error kNoConfig + name
  // and removes nothing.
  void DeleteConfig(const ZqClassifierCustomConfig& config);

  // An upload may unpack at most this many bytes (the model copy's limit).
  static constexpr uint64_t kMaxUploadBytes = TemporaryFileScope::kMaxBytes;

  // The name of the archive's first folder entry whose name, without the trailing "/", ends in
  // ".zqclassifier". Throws std::runtime_error "Invalid classifier file. Expected a
  // .zqclassifier folder in the zip archive." without one.
  static std::string GetConfigName(const std::shared_ptr<ZqIoUtils::ArchiveReader>& archive);
  // Stores an uploaded configuration: the entries below its folder (GetConfigName) are unpacked
  // into a hidden folder of the custom folder, the configuration is loaded once (256 samples at
  // 44100 Hz, threaded) and then moved into place under its name. Entries outside that folder
  // are skipped with a warning ("Ignoring apple resource fork file: %s" for "__MACOSX" files).
  // Refused before anything is written: a name that exists already ("Could not upload
  // classifier: <name> already exists"), a configuration folder that is not at the top of the
  // archive, an entry name that is empty, absolute, with a ".." element, a backslash or a zero
  // byte, a link or special entry, a name held twice (letter case aside), and more than
  // kMaxUploadBytes in all. Any failure, of extraction and loading too, leaves the custom folder
  // as it was.
  void StoreConfig(const std::shared_ptr<ZqIoUtils::ArchiveReader>& archive);

 private:
  std::filesystem::path ConfigFolder(const ZqClassifierCustomConfig& config) const;

  std::filesystem::path mFolder;
};
