#include <zqf/array/usb/device/ZqUsbControllerFirmware.h>

#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqCipher.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/platform/ZqPlatform.h>

#include <stdexcept>
#include <string>

ZqUsbControllerFirmware::ZqUsbControllerFirmware() = default;

ZqUsbControllerFirmware::ZqUsbControllerFirmware(const std::filesystem::path& path) : mOverridePath(path) {
  if (mOverridePath.empty()) {
    throw std::invalid_argument("Firmware override path cannot be empty");
  }
}

std::unique_ptr<ZqInputStream> ZqUsbControllerFirmware::Open() {
  if (!mOverridePath.empty()) {
    return std::make_unique<ZqFileIoStream>(mOverridePath, ZqStream::Read);
  }
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  const std::string stored = ZqCryptoUtils::GetHashedFilenameForFilepath(kBuiltInImagePath);
  auto file = std::make_shared<ZqFileIoStream>(folder.string() + "/" + stored, ZqStream::Read);
  return std::make_unique<ZqAES128CBCInputStream>(file,
                                                  ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString()),
                                                  ZqCipherStreamLengthEncodingMode::UseLengthHeader);
}
