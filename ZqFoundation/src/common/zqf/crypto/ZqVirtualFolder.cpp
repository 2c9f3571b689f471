#include <zqf/crypto/ZqVirtualFolder.h>

#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/platform/ZqPlatform.h>

#include <algorithm>
#include <utility>
#include <vector>

ZqVirtualFolder::ZqVirtualFolder(std::filesystem::path directory) : mDirectory(std::move(directory)) {}

ZqVirtualFolder ZqVirtualFolder::ArrayProcessing() {
  return ZqVirtualFolder(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing));
}

bool ZqVirtualFolder::FileExists(const std::string& relativePath) const {
  return ZqFileSystemUtils::IsFile(mDirectory / ZqCryptoUtils::GetHashedFilenameForFilepath(relativePath)) ||
         (!relativePath.empty() && ZqFileSystemUtils::IsFile(mDirectory / relativePath));
}

std::shared_ptr<ZqInputStream> ZqVirtualFolder::OpenFile(const std::string& relativePath) const {
  const std::filesystem::path stored = mDirectory / ZqCryptoUtils::GetHashedFilenameForFilepath(relativePath);
  if (!ZqFileSystemUtils::IsFile(stored) && !relativePath.empty() &&
      ZqFileSystemUtils::IsFile(mDirectory / relativePath)) {
    return ZqFileIoStream::Open(mDirectory / relativePath, ZqStream::Mode::Read);
  }
  // The key is built here for each file and never kept or written anywhere.
  return std::make_shared<ZqAES128CBCInputStream>(ZqFileIoStream::Open(stored, ZqStream::Mode::Read),
                                                  ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString()),
                                                  ZqCipherStreamLengthEncodingMode::UseLengthHeader);
}

std::list<std::string> ZqVirtualFolder::ListFolders(const std::string& relativeFolder) const {
  if (ZqFileSystemUtils::IsFile(mDirectory /
                                ZqCryptoUtils::GetHashedFilenameForFilepath(ZqCryptoUtils::kVirtualFolderIndexName))) {
    return ZqCryptoUtils::ListFoldersInVirtualFolder(mDirectory.string() + "/", relativeFolder);
  }
  const std::filesystem::path folder = mDirectory / relativeFolder;
  std::vector<std::string> names;
  if (ZqFileSystemUtils::IsFolder(folder)) {
    for (const std::string& name : ZqFileSystemUtils::ListFolderContents(folder, false)) {
      if (ZqFileSystemUtils::IsFolder(folder / name)) {
        names.push_back(name);
      }
    }
  }
  // The system lists folder entries in no fixed order.
  std::sort(names.begin(), names.end());
  return {names.begin(), names.end()};
}
