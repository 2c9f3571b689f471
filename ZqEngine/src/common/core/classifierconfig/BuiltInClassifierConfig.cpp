#include <core/classifierconfig/BuiltInClassifierConfig.h>

#include <core/classifierconfig/ZqClassifierConfigFiles.h>

#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

std::vector<TensorflowLiteConfig> BuiltInClassifierConfig::ListingOrder() {
  using K = TensorflowLiteConfig;
  return {K::VoiceActivityDetection{},     K::BlisterMpe{},
          K::BlisterRoundTube{},           K::QuadDroneV14Calib5Max5{},
          K::QuadDroneV14Calib5Min3Max5{}, K::QuadFwDroneV14Max5{},
          K::QuadFwDroneV14Min2Max5{},     K::OctaveBandAnalysis{}};
}

BuiltInClassifierConfig::BuiltInClassifierConfig(std::filesystem::path resourceFolder, std::filesystem::path subFolder)
    : mResourceFolder(std::move(resourceFolder)), mSubFolder(std::move(subFolder)), mOffered(ListingOrder()) {}

bool BuiltInClassifierConfig::HasConfig(const TensorflowLiteConfig& config) const {
  return std::find(mOffered.begin(), mOffered.end(), config) != mOffered.end();
}

std::string BuiltInClassifierConfig::VirtualFolder(const TensorflowLiteConfig& config) const {
  return mSubFolder.string() + "/" + std::string(config.Path());
}

namespace {

// The plaintext of a protected file; the key is built for each file and kept nowhere.
std::shared_ptr<ZqInputStream> OpenProtected(const std::filesystem::path& resourceFolder,
                                             const std::string& virtualPath) {
  const std::filesystem::path stored = resourceFolder / ZqCryptoUtils::GetHashedFilenameForFilepath(virtualPath);
  return std::make_shared<ZqAES128CBCInputStream>(ZqFileIoStream::Open(stored, ZqStream::Mode::Read),
                                                  ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString()),
                                                  ZqCipherStreamLengthEncodingMode::UseLengthHeader);
}

}  // namespace

std::shared_ptr<ZqInputStream> BuiltInClassifierConfig::ReadConfig(const TensorflowLiteConfig& config) const {
  const std::string folder = VirtualFolder(config);
  const std::map<std::string, std::string> files =
      ZqCryptoUtils::ListFilesInVirtualFolder(mResourceFolder.string() + "/", folder);
  if (files.empty()) {
    throw ZqException(ZqErrorKind::NotFound, std::string(kReadConfigSignature) + ": classifier config folder '" +
                                                 config.Name() + "' was empty");
  }
  std::vector<std::string> names;
  for (const auto& [name, stored] : files) names.push_back(name);
  const std::optional<std::string> found = ZqClassifierConfigFiles::FindConfigFile(names);
  if (!found) {
    throw ZqException(ZqErrorKind::NotFound,
                      std::string(kReadConfigSignature) +
                          ": could not find any file with prefix 'classifier_config_' and '.json' file ending in '" +
                          config.Name() + "' classifier config");
  }
  return OpenProtected(mResourceFolder, folder + "/" + *found);
}

namespace {

// The stored bytes of a file, none for a missing one.
std::string StoredFile(const std::filesystem::path& path) {
  return ZqFileSystemUtils::FileExists(path) ? ZqIoUtils::GetFileContentAsString(path.string()) : std::string();
}

void AppendEntry(const std::string& name, const std::string& bytes, std::string& text) {
  text += name;
  text += '\0';
  text += std::to_string(bytes.size());
  text += '\0';
  text += bytes;
}

void AppendStoredFolder(const std::filesystem::path& resourceFolder, const std::string& virtualFolder,
                        std::string& text) {
  const std::string listed = resourceFolder.string() + "/";
  for (const auto& [name, stored] : ZqCryptoUtils::ListFilesInVirtualFolder(listed, virtualFolder)) {
    const std::string path = virtualFolder + "/" + name;
    AppendEntry(path, StoredFile(resourceFolder / ZqCryptoUtils::GetHashedFilenameForFilepath(path)), text);
  }
  for (const std::string& folder : ZqCryptoUtils::ListFoldersInVirtualFolder(listed, virtualFolder)) {
    AppendStoredFolder(resourceFolder, virtualFolder + "/" + folder, text);
  }
}

}  // namespace

std::string BuiltInClassifierConfig::StoredBytes(const TensorflowLiteConfig& config) const {
  std::string text;
  AppendEntry(
      mResourceFolder.string(),
      StoredFile(mResourceFolder / ZqCryptoUtils::GetHashedFilenameForFilepath(ZqCryptoUtils::kVirtualFolderIndexName)),
      text);
  AppendStoredFolder(mResourceFolder, VirtualFolder(config), text);
  return text;
}

std::shared_ptr<ZqInputStream> BuiltInClassifierConfig::ReadFile(const TensorflowLiteConfig& config,
                                                                 const std::string& relativePath) const {
  return OpenProtected(mResourceFolder,
                       VirtualFolder(config) + "/" + ZqClassifierConfigFiles::CheckedPath(relativePath));
}
