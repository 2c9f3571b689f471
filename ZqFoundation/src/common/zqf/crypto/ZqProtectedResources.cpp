// Protected resources: files enciphered with the resource key in the length-header layout,
// stored under the SHA-1 of their virtual path.
#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>

#include "zqf/json/internal/ZqValueParserHandler.h"

#include <ZqResourceKey.h>

#include <optional>

namespace {

std::shared_ptr<ZqInputStream> OpenProtected(const std::filesystem::path& storedPath) {
  std::shared_ptr<ZqInputStream> file = ZqFileIoStream::Open(storedPath, ZqStream::Mode::Read);
  return std::make_shared<ZqAES128CBCInputStream>(file,
                                                  ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString()),
                                                  ZqCipherStreamLengthEncodingMode::UseLengthHeader);
}

}  // namespace

std::string ZqCryptoUtils::GetCryptoString() {
  std::string key = ZQ_RESOURCE_KEY_FIRST_HALF;
  key += ZQ_RESOURCE_KEY_SECOND_HALF;
  return key;
}

std::string ZqCryptoUtils::GetHashedFilenameForFilepath(const std::string& path) {
  return CalculateSHA1(path)->HexValue();
}

ZqCryptoUtils::ProtectedFile::ProtectedFile(std::string name, std::filesystem::path storedPath)
    : mName(std::move(name)), mStoredPath(std::move(storedPath)) {}

std::shared_ptr<ZqInputStream> ZqCryptoUtils::ProtectedFile::Open() const { return OpenProtected(mStoredPath); }

namespace {

// The index's top object, or an empty list when there is no index. The plaintext is never
// quoted in the log.
ZqKeyValueList ReadIndex(const std::filesystem::path& indexPath) {
  if (!ZqFileSystemUtils::FileExists(indexPath)) {
    return ZqKeyValueList();
  }
  auto value = ZqValueParserHandler::Parse(OpenProtected(indexPath), -1, false);
  return value->GetKeyValueList();
}

// The object reached by following the parts of `virtualFolder`; nothing when a part is missing.
std::optional<ZqKeyValueList> FindVirtualFolder(const std::string& resourceDirectory,
                                                const std::string& virtualFolder) {
  ZqKeyValueList folder = ReadIndex(
      resourceDirectory + ZqCryptoUtils::GetHashedFilenameForFilepath(ZqCryptoUtils::kVirtualFolderIndexName));
  size_t begin = 0;
  while (begin < virtualFolder.size()) {
    size_t end = virtualFolder.find('/', begin);
    if (end == std::string::npos) end = virtualFolder.size();
    if (end > begin) {
      const std::string part = virtualFolder.substr(begin, end - begin);
      if (!folder.HasKey(part) || folder.Get(part).GetValueType() != ZqValue::ZqValueType::KeyValueList) {
        return std::nullopt;
      }
      ZqKeyValueList inner = folder.Get(part).GetKeyValueList();
      folder = std::move(inner);
    }
    begin = end + 1;
  }
  return folder;
}

}  // namespace

std::map<std::string, std::string> ZqCryptoUtils::ListFilesInVirtualFolder(std::string resourceDirectory,
                                                                           std::string virtualFolder) {
  std::map<std::string, std::string> files;
  if (auto folder = FindVirtualFolder(resourceDirectory, virtualFolder)) {
    for (const ZqKeyValuePair& pair : *folder) {
      if (pair.Value().GetValueType() == ZqValue::ZqValueType::String) {
        files.emplace(pair.Key(), pair.Value().GetString());
      }
    }
  }
  return files;
}

std::list<std::string> ZqCryptoUtils::ListFoldersInVirtualFolder(std::string resourceDirectory,
                                                                 std::string virtualFolder) {
  std::list<std::string> folders;
  if (auto folder = FindVirtualFolder(resourceDirectory, virtualFolder)) {
    for (const ZqKeyValuePair& pair : *folder) {
      if (pair.Value().GetValueType() == ZqValue::ZqValueType::KeyValueList) {
        folders.push_back(pair.Key());
      }
    }
  }
  return folders;
}

std::list<ZqCryptoUtils::ProtectedFile> ZqCryptoUtils::ListFilenamesInProtectedResourceDir(
    const std::filesystem::path& relativeDirectory) {
  const std::filesystem::path directory =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / relativeDirectory;
  std::list<ProtectedFile> files;
  for (const ZqKeyValuePair& pair :
       ReadIndex(directory / GetHashedFilenameForFilepath(ZqCryptoUtils::kProtectedResourceIndexName))) {
    files.emplace_back(pair.Key(), directory / pair.Value().GetString());
  }
  return files;
}
