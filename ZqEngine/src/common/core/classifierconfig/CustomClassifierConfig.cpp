#include <core/classifierconfig/CustomClassifierConfig.h>

#include <core/classifierconfig/ZqClassifierConfigFiles.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

// A name that stands for one entry directly in the custom folder.
bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

CustomClassifierConfig::CustomClassifierConfig(std::filesystem::path customFolder) : mFolder(std::move(customFolder)) {}

std::vector<ZqClassifierCustomConfig> CustomClassifierConfig::ListConfigs() const {
  std::vector<ZqClassifierCustomConfig> configs;
  if (!ZqFileSystemUtils::IsFolder(mFolder)) {
    return configs;
  }
  for (const std::string& name : ZqFileSystemUtils::ListFolderContents(mFolder, false)) {
    const std::string trimmed = ZqFileSystemUtils::RemoveTrailingSeparator(name).string();
    if (ZqFileSystemUtils::IsFolder(mFolder / name) &&
        ZqFileSystemUtils::GetEndingForString(trimmed, true) == kExtension) {
      configs.push_back({name});
    }
  }
  return configs;
}

bool CustomClassifierConfig::HasConfig(const ZqClassifierCustomConfig& config) const {
  const std::vector<ZqClassifierCustomConfig> configs = ListConfigs();
  return std::find(configs.begin(), configs.end(), config) != configs.end();
}

std::filesystem::path CustomClassifierConfig::ConfigFolder(const ZqClassifierCustomConfig& config) const {
  if (!IsSingleName(config.name)) {
    throw ZqException(ZqErrorKind::NotFound, kNoConfig + config.name);
  }
  return mFolder / config.name;
}

std::shared_ptr<ZqInputStream> CustomClassifierConfig::ReadConfig(const ZqClassifierCustomConfig& config) const {
  const std::filesystem::path folder = ConfigFolder(config);
  const std::optional<std::string> found =
      ZqClassifierConfigFiles::FindConfigFile(ZqFileSystemUtils::ListFolderContents(folder, false));
  if (!found) {
    throw ZqException(ZqErrorKind::NotFound,
                      std::string(kReadConfigSignature) +
                          ": could not find any file with prefix 'classifier_config_' and '.json' file ending in '" +
                          config.name + "' classifier config");
  }
  return ZqClassifierConfigFiles::OpenRegularFile(folder / *found);
}

std::shared_ptr<ZqInputStream> CustomClassifierConfig::ReadFile(const ZqClassifierCustomConfig& config,
                                                                const std::string& relativePath) const {
  return ZqClassifierConfigFiles::OpenRegularFile(ConfigFolder(config) /
                                                  ZqClassifierConfigFiles::CheckedPath(relativePath));
}

void CustomClassifierConfig::DeleteConfig(const ZqClassifierCustomConfig& config) {
  // Only what the listing offers: a folder right in the custom folder named "*.zqclassifier". A
  // link to a folder is removed as a link; what it points to stays.
  const bool deletable = IsSingleName(config.name) &&
                         ZqFileSystemUtils::GetEndingForString(config.name, true) == kExtension &&
                         ZqFileSystemUtils::IsFolder(mFolder / config.name);
  if (!deletable) {
    throw ZqException(ZqErrorKind::NotFound, kNoConfig + config.name);
  }
  std::error_code error;
  std::filesystem::remove_all(mFolder / config.name, error);
  if (error) {
    throw ZqException(ZqErrorKind::Io, "Could not delete custom config " + config.name + ": " + error.message());
  }
}
