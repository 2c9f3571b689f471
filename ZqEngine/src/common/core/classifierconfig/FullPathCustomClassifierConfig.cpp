#include <core/classifierconfig/FullPathCustomClassifierConfig.h>

#include <core/classifierconfig/ZqClassifierConfigFiles.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>

#include <filesystem>

bool FullPathCustomClassifierConfig::HasConfig(const ZqClassifierFullPathCustomConfig& config) const {
  return ZqFileSystemUtils::IsFolder(config.path) &&
         ZqClassifierConfigFiles::FindConfigFile(ZqFileSystemUtils::ListFolderContents(config.path, false));
}

std::shared_ptr<ZqInputStream> FullPathCustomClassifierConfig::ReadConfig(
    const ZqClassifierFullPathCustomConfig& config) const {
  const std::optional<std::string> found =
      ZqClassifierConfigFiles::FindConfigFile(ZqFileSystemUtils::ListFolderContents(config.path, false));
  if (!found) {
    throw ZqException(ZqErrorKind::NotFound,
                      std::string(kReadConfigSignature) +
                          ": could not find any file with prefix 'classifier_config_' and '.json' file ending in '" +
                          config.path + "' classifier config");
  }
  return ZqClassifierConfigFiles::OpenRegularFile(std::filesystem::path(config.path) / *found);
}

std::shared_ptr<ZqInputStream> FullPathCustomClassifierConfig::ReadFile(const ZqClassifierFullPathCustomConfig& config,
                                                                        const std::string& relativePath) const {
  return ZqClassifierConfigFiles::OpenRegularFile(std::filesystem::path(config.path) /
                                                  ZqClassifierConfigFiles::CheckedPath(relativePath));
}
