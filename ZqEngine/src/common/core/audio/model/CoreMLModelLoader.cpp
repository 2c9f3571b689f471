#include <core/audio/model/CoreMLModelLoader.h>

#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqCipher.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <string>

CoreMLModelLoader::CoreMLModelLoader(const std::filesystem::path& archiveName) {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  const std::string logical = std::string(kVirtualFolder) + archiveName.string();
  const std::filesystem::path file = folder / ZqCryptoUtils::GetHashedFilenameForFilepath(logical);

  // Destroyed, and the folder with it, when any step below fails.
  auto scope = std::make_shared<TemporaryDirectoryScope>();
  std::shared_ptr<ZqHeapDataBlock> archive;
  {
    std::shared_ptr<ZqInputStream> stored = ZqFileIoStream::Open(file, ZqStream::Read);
    ZqAES128CBCInputStream plain(stored, ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString()),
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
  mFolder = std::move(scope);
}

EncryptedCoreMLModel CoreMLModelLoader::Load() const { return EncryptedCoreMLModel(mFolder); }
