#include <zqf/array/description/ZqVirtualFolderArrayStoredFiles.h>

#include <zqf/crypto/ZqCryptoUtils.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace {

bool HasIndex(const std::filesystem::path& directory) {
  std::error_code error;
  return std::filesystem::is_regular_file(
      directory / ZqCryptoUtils::GetHashedFilenameForFilepath(ZqCryptoUtils::kVirtualFolderIndexName), error);
}

}  // namespace

ZqVirtualFolderArrayStoredFiles::ZqVirtualFolderArrayStoredFiles(ZqVirtualFolder folder) : mFolder(std::move(folder)) {}

std::string ZqVirtualFolderArrayStoredFiles::FullPath(const std::string& relativePath) const {
  return (mFolder.GetDirectory() / relativePath).lexically_normal().string();
}

std::string ZqVirtualFolderArrayStoredFiles::FindFile(const std::string& relativePath) const {
  return !relativePath.empty() && mFolder.FileExists(relativePath) ? FullPath(relativePath) : std::string();
}

std::shared_ptr<ZqInputStream> ZqVirtualFolderArrayStoredFiles::OpenFile(const std::string& fullPath) const {
  const std::filesystem::path relative =
      std::filesystem::path(fullPath).lexically_normal().lexically_relative(mFolder.GetDirectory().lexically_normal());
  if (relative.empty() || relative == "." || *relative.begin() == "..") {
    throw std::invalid_argument("Not a file of the store: " + fullPath);
  }
  return mFolder.OpenFile(relative.generic_string());
}

std::map<std::string, std::string> ZqVirtualFolderArrayStoredFiles::ListFiles(const std::string& relativeFolder) const {
  if (!HasIndex(mFolder.GetDirectory())) {
    return ZqPlainArrayStoredFiles(mFolder.GetDirectory()).ListFiles(relativeFolder);
  }
  std::map<std::string, std::string> files;
  const std::filesystem::path folder(relativeFolder);
  for (const auto& [name, stored] :
       ZqCryptoUtils::ListFilesInVirtualFolder(mFolder.GetDirectory().string() + "/", relativeFolder)) {
    files[name] = FullPath((folder / name).generic_string());
  }
  return files;
}

std::vector<std::string> ZqVirtualFolderArrayStoredFiles::ListFolders(const std::string& relativeFolder) const {
  const std::list<std::string> folders = mFolder.ListFolders(relativeFolder);
  return {folders.begin(), folders.end()};
}
