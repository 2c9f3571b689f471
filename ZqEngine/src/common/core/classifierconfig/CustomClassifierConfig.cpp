#include <core/classifierconfig/CustomClassifierConfig.h>

#include <core/classifierconfig/ZqClassifierConfigFiles.h>
#include <core/classifierconfig/ZqClassifierFactoryFactory.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

namespace {

// A name that stands for one entry directly in the custom folder.
bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

using Entry = ZqIoUtils::ArchiveReader::EntryInfo;
using EntryKind = ZqIoUtils::ArchiveReader::EntryKind;

std::string WithoutTrailingSlash(const std::string& name) {
  return !name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name;
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string ConfigNameOf(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    const std::string trimmed = WithoutTrailingSlash(entry.name);
    if (entry.kind == EntryKind::Folder &&
        ZqFileSystemUtils::GetEndingForString(trimmed, true) == CustomClassifierConfig::kExtension) {
      return trimmed;
    }
  }
  throw ZqException(ZqErrorKind::InvalidInput, std::string("Invalid classifier file. Expected a ") +
                                                   CustomClassifierConfig::kExtension + " folder in the zip archive.");
}

// Refuses an archive that could write anything but plain files and folders below the target, that
// names one entry twice (names are found regardless of letter case) or that unpacks to too much.
void CheckEntries(const std::vector<Entry>& entries) {
  std::set<std::string> seen;
  uint64_t total = 0;
  for (const Entry& entry : entries) {
    if (!ZqIoUtils::IsContainedEntryName(entry.name)) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "Could not upload classifier: entry name leaves the folder: " + entry.name);
    }
    if (entry.kind != EntryKind::File && entry.kind != EntryKind::Folder) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "Could not upload classifier: entry is no file or folder: " + entry.name);
    }
    if (!seen.insert(Lowered(WithoutTrailingSlash(entry.name))).second) {
      throw ZqException(ZqErrorKind::InvalidInput, "Could not upload classifier: entry named twice: " + entry.name);
    }
    total += std::min(entry.size, CustomClassifierConfig::kMaxUploadBytes + 1);
    if (total > CustomClassifierConfig::kMaxUploadBytes) {
      throw ZqException(ZqErrorKind::InvalidInput, "Could not upload classifier: the archive unpacks to more than " +
                                                       std::to_string(CustomClassifierConfig::kMaxUploadBytes) +
                                                       " bytes");
    }
  }
}

bool Exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

// A hidden folder of the custom folder that the upload unpacks into; removed with everything in
// it when the scope ends, and the custom folder too when the scope made it and it is left empty.
class StagingFolder {
 public:
  explicit StagingFolder(const std::filesystem::path& customFolder) : mCustomFolder(customFolder) {
    std::error_code error;
    mMadeCustomFolder = !Exists(customFolder);
    std::filesystem::create_directories(customFolder, error);
    std::string pattern = (customFolder / ".upload-XXXXXX").string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) {
      const std::string reason = error ? error.message() : std::strerror(errno);
      RemoveCustomFolder();
      throw ZqException(ZqErrorKind::Io, "Could not upload classifier: no folder for unpacking in " +
                                             customFolder.string() + ": " + reason);
    }
    mPath = pattern;
  }
  ~StagingFolder() {
    std::error_code error;
    std::filesystem::remove_all(mPath, error);
    if (error) {
      ZqPrintError("Could not remove %s: %s", mPath.c_str(), error.message().c_str());
    }
    RemoveCustomFolder();
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::filesystem::path& GetPath() const { return mPath; }

 private:
  void RemoveCustomFolder() {
    std::error_code error;
    if (mMadeCustomFolder && std::filesystem::is_empty(mCustomFolder, error)) {
      std::filesystem::remove(mCustomFolder, error);
    }
  }

  std::filesystem::path mCustomFolder;
  std::filesystem::path mPath;
  bool mMadeCustomFolder = false;
};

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

std::string CustomClassifierConfig::GetConfigName(const std::shared_ptr<ZqIoUtils::ArchiveReader>& archive) {
  return ConfigNameOf(archive->GetEntries());
}

void CustomClassifierConfig::StoreConfig(const std::shared_ptr<ZqIoUtils::ArchiveReader>& archive) {
  const std::vector<Entry> entries = archive->GetEntries();
  const std::string name = ConfigNameOf(entries);
  if (!IsSingleName(name)) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "Could not upload classifier: " + name + " is not a folder at the top of the archive");
  }
  const std::filesystem::path target = mFolder / name;
  if (Exists(target)) {
    throw ZqException(ZqErrorKind::AlreadyExists, "Could not upload classifier: " + name + " already exists");
  }
  CheckEntries(entries);

  const StagingFolder staging(mFolder);
  const std::string prefix = name + "/";
  for (const Entry& entry : entries) {
    const std::filesystem::path destination = staging.GetPath() / entry.name;
    if (entry.name.compare(0, prefix.size(), prefix) != 0) {
      if (entry.kind == EntryKind::File && entry.name.compare(0, 8, "__MACOSX") == 0) {
        ZqPrintWarning("Ignoring apple resource fork file: %s", entry.name.c_str());
      } else {
        ZqPrintWarning("Ignoring archive entry outside the classifier folder %s: %s", name.c_str(), entry.name.c_str());
      }
      continue;
    }
    std::error_code error;
    std::filesystem::create_directories(entry.kind == EntryKind::Folder ? destination : destination.parent_path(),
                                        error);
    if (error) {
      throw ZqException(ZqErrorKind::Io,
                        "Could not extract: " + entry.name + " to " + destination.string() + ": " + error.message());
    }
    if (entry.kind == EntryKind::File) {
      archive->ExtractFileToPath(entry.name, destination.string());
    }
  }

  ZqClassifierFactoryFactory().LoadConfig(CustomClassifierConfig(staging.GetPath()), ZqClassifierCustomConfig{name},
                                          false, 256, 44100.0);

  // Into place only if nothing took the name meanwhile.
  if (::renameat2(AT_FDCWD, (staging.GetPath() / name).c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      throw ZqException(ZqErrorKind::AlreadyExists, "Could not upload classifier: " + name + " already exists");
    }
    throw ZqException(ZqErrorKind::Io, "Could not upload classifier: " + name + ": " + std::strerror(errno));
  }
}
