#include <core/audio/model/CoreMLModelLoader.h>

#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqCipher.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace {

// What an unpacked folder depends on: the stored file's name and bytes, and the temporary
// folder it was unpacked under.
struct UnpackedKey {
  std::string file;
  std::string bytes;
  std::string temporaryFolder;

  bool operator<(const UnpackedKey& other) const {
    return std::tie(file, bytes, temporaryFolder) < std::tie(other.file, other.bytes, other.temporaryFolder);
  }
};

// The folders unpacked so far, each shared by every loader of the same key while one of them
// (or a model loaded from it) holds it. Never destroyed: loaders may run on threads that outlive
// any static object.
struct UnpackedFolders {
  std::mutex mutex;
  std::map<UnpackedKey, std::weak_ptr<const TemporaryDirectoryScope>> folders;
};

UnpackedFolders& Unpacked() {
  static UnpackedFolders& unpacked = *new UnpackedFolders();
  return unpacked;
}

std::shared_ptr<const TemporaryDirectoryScope> Unpack(const std::shared_ptr<const ZqDataBlock>& stored) {
  // Destroyed, and the folder with it, when any step below fails.
  auto scope = std::make_shared<TemporaryDirectoryScope>();
  std::shared_ptr<ZqHeapDataBlock> archive;
  {
    ZqAES128CBCInputStream plain(std::make_shared<ZqBufferIoStream>(stored),
                                 ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString()),
                                 ZqCipherStreamLengthEncodingMode::UseLengthHeader);
    const int64_t length = plain.Length();
    archive = ZqHeapDataBlock::Create(static_cast<uint64_t>(length));
    plain.Read(archive->Data(), length);
  }
  const std::shared_ptr<ZqIoUtils::ArchiveReader> reader = ZqIoUtils::OpenZipArchive(archive);
  for (const std::string& name : reader->GetFileNames()) {
    // Refuses names that would leave the folder (absolute, "..").
    const std::filesystem::path target = ZqIoUtils::GetExtractionPath(scope->GetPath(), name);
    if (reader->IsDirectory(name)) {
      ZqFileSystemUtils::CreateFolder(target, false);
    } else {
      reader->ExtractFileToPath(name, target.string());
    }
  }
  return scope;
}

}  // namespace

CoreMLModelLoader::CoreMLModelLoader(const std::filesystem::path& archiveName) {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  const std::string logical = std::string(kVirtualFolder) + archiveName.string();
  const std::filesystem::path file = folder / ZqCryptoUtils::GetHashedFilenameForFilepath(logical);

  const std::shared_ptr<const ZqDataBlock> stored =
      ZqIoUtils::GetStreamContentAsDatablock(ZqFileIoStream::Open(file, ZqStream::Read), 0, 0);
  UnpackedKey key{file.string(), std::string(static_cast<const char*>(stored->Data()), stored->Size()),
                  std::filesystem::temp_directory_path().string()};
  UnpackedFolders& unpacked = Unpacked();
  // Held while unpacking, so that loaders of the same archive at the same time unpack it once.
  std::lock_guard lock(unpacked.mutex);
  std::erase_if(unpacked.folders, [](const auto& entry) { return entry.second.expired(); });
  if (const auto found = unpacked.folders.find(key); found != unpacked.folders.end()) {
    mFolder = found->second.lock();
  }
  if (!mFolder) {
    mFolder = Unpack(stored);
    unpacked.folders[std::move(key)] = mFolder;
  }
}

EncryptedCoreMLModel CoreMLModelLoader::Load() const { return EncryptedCoreMLModel(mFolder); }
