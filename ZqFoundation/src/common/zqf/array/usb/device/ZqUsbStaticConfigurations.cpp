// The static configurations of USB arrays: their catalogue, reading one, and the array types
// they describe.
#include <zqf/array/usb/device/ZqUsbStaticConfigurations.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace {

std::string ArrayProcessingFolderText() {
  std::string folder = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::shared_ptr<const ZqDataBlock> HostConfiguration(std::shared_ptr<ZqDataBlock> file) {
  return ZqIoUtils::OpenZipArchive(std::shared_ptr<const ZqDataBlock>(std::move(file)))
      ->ExtractFile(ZqUsbStaticConfigurations::kHostConfigEntry);
}

}  // namespace

std::filesystem::path ZqUsbStaticConfigurations::UploadedFolder() {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / kUploadedFolderName;
  // Uploads are the user's own files and are read as array descriptions: nobody else may place
  // or change them.
  ZqFileSystemUtils::CreatePrivateFolder(folder);
  return folder;
}

std::shared_ptr<ZqDataBlock> ZqUsbStaticConfigurations::ReadFile(const std::string& origin, const std::string& path) {
  if (origin != kInternal) {
    // A folder or a device among the uploads would be read as a stream of unknown size.
    if (!ZqFileSystemUtils::IsFile(path)) throw std::runtime_error("Not a regular file: " + path);
    return ZqIoUtils::GetFileContentAsDatablock(path);
  }
  const std::shared_ptr<ZqInputStream> stream =
      ZqCryptoUtils::ProtectedFile(path, ArrayProcessingFolderText() + path).Open();
  const int64_t length = stream->Length();
  std::shared_ptr<ZqDataBlock> block = ZqHeapDataBlock::Create(static_cast<unsigned long>(length));
  if (length > 0) stream->Read(block->Data(), length);
  return block;
}

ZqUsbStaticConfigurations::Catalogue ListStaticConfigFiles() {
  using namespace ZqUsbStaticConfigurations;
  Catalogue catalogue;
  try {
    // The store answers a missing folder with no files; either way the product has none.
    const std::map<std::string, std::string> files =
        ZqCryptoUtils::ListFilesInVirtualFolder(ArrayProcessingFolderText(), kInternalFolder);
    if (files.empty()) {
      ZqPrintWarning("Could not find static configs for UsbMicrophoneArrayGen1, probably not added to product");
    } else {
      auto& internal = catalogue[kInternal];
      for (const auto& [name, stored] : files) internal.emplace_back(ZqFileSystemUtils::StripFileEnding(name), stored);
    }
  } catch (const std::exception&) {
    ZqPrintWarning("Could not find static configs for UsbMicrophoneArrayGen1, probably not added to product");
  }

  const std::filesystem::path folder = UploadedFolder();
  const std::vector<std::string> entries = ZqFileSystemUtils::ListFolderContents(folder, false);
  if (!entries.empty()) {
    auto& uploaded = catalogue[kUploaded];
    for (const std::string& entry : entries) {
      uploaded.emplace_back(ZqFileSystemUtils::StripFileEnding(entry) + kUploadedSuffix, folder.string() + "/" + entry);
    }
  }
  return catalogue;
}

std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>
ZqUsbMicrophoneArrayGen1::ListSupportedArrays() {
  using namespace ZqUsbStaticConfigurations;
  const Catalogue catalogue = ListStaticConfigFiles();
  std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> types;
  // Without the program's own configurations the caller learns that none are installed.
  for (const auto& [name, path] : catalogue.at(kInternal)) {
    types.push_back(
        ArrayDescription::ConstructionParameters::Create(name, HostConfiguration(ReadFile(kInternal, path))));
  }
  const auto uploaded = catalogue.find(kUploaded);
  if (uploaded == catalogue.end()) return types;
  for (const auto& [name, path] : uploaded->second) {
    // A user's broken upload must not hide every other array type.
    try {
      types.push_back(
          ArrayDescription::ConstructionParameters::Create(name, HostConfiguration(ReadFile(kUploaded, path))));
    } catch (const std::exception& e) {
      ZqPrintWarning("Skipping uploaded static config '%s': %s", path.c_str(), e.what());
    }
  }
  return types;
}
