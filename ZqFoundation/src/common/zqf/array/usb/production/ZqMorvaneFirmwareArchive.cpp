// Firmware archive lookups and FPGA images: the static members that need no array.
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include <zqf/array/usb/production/ZqMorvaneFirmwarePackage.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <utility>

namespace {

constexpr const char* kBitPart45 = "XC6SLX45-2CSG324I";
constexpr const char* kBitPart100Industrial2 = "XC6SLX100-2CSG484I";
constexpr const char* kBitPart100Industrial3 = "XC6SLX100-3CSG484I";
constexpr const char* kBitPart100Commercial3 = "XC6SLX100-3CSG484C";

// Error codes of the FPGA image reader.
constexpr int32_t kTooShortCode = -11;
constexpr int32_t kInvalidCode = -38;

// The sync field of a BIT file, after its 2-byte length.
constexpr std::array<uint8_t, 9> kBitMagic = {0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00};
// The Xilinx sync word as the configuration memory takes it, and bit-reversed.
constexpr std::array<uint8_t, 4> kSyncWord = {0xAA, 0x99, 0x55, 0x66};
constexpr std::array<uint8_t, 4> kReversedSyncWord = {0x55, 0x99, 0xAA, 0x66};
// Only this far into an image is the sync word looked for.
constexpr std::size_t kSyncSearchBytes = 2048;

const std::string& FolderOfProduct(uint16_t productId) {
  const auto& folders = ZqMorvaneFirmwarePackage::GetProductFolderNames();
  const auto found = folders.find(productId);
  if (found == folders.end()) {
    throw ZqException(ZqErrorKind::NotFound, "Device product ID is missing from known FPGA folder list.");
  }
  return found->second;
}

[[noreturn]] void Refuse(const char* message, int32_t code = kInvalidCode) {
  throw ZqMorvaneDeviceException(message, code);
}

// Reads a BIT file from the stream's position up to its bitstream; the stream is then at the
// bitstream, whose length is returned. `total` is the stream's length.
int64_t SkipBitHeader(ZqInputStream& stream, int64_t total) {
  int64_t consumed = 0;
  auto read = [&](void* target, int64_t count) {
    stream.Read(target, count);
    consumed += count;
  };
  auto readU16 = [&] {
    uint8_t bytes[2];
    read(bytes, 2);
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  };

  if (total < 11) Refuse("BIT header too small.");
  if (readU16() != kBitMagic.size()) Refuse("Invalid BIT magic bytes.");
  std::array<uint8_t, kBitMagic.size()> magic{};
  read(magic.data(), magic.size());
  if (magic != kBitMagic) Refuse("Invalid BIT magic bytes.");
  if (total < 13) Refuse("BIT header too small.");
  if (readU16() != 1) Refuse("Invalid BIT record size.");

  // Records 'a' to 'd': design name, part, date and time; read and checked, not used.
  for (const char key : {'a', 'b', 'c', 'd'}) {
    const std::string shortRecord = std::string("Not enough data to read ") + key + " record.";
    if (total - consumed < 3) Refuse(shortRecord.c_str(), kTooShortCode);
    uint8_t head[3];
    read(head, 3);
    if (head[0] != static_cast<uint8_t>(key)) {
      Refuse((std::string("Invalid ") + key + " record.").c_str());
    }
    const int64_t length = head[1] << 8 | head[2];
    if (total - consumed < length) Refuse(shortRecord.c_str(), kTooShortCode);
    std::string text(static_cast<std::size_t>(length), '\0');
    if (length > 0) read(text.data(), length);
  }
  // Record 'e': its key and the 4-byte bitstream length, which is not trusted; the bitstream
  // runs to the end of the stream.
  if (total - consumed < 5) Refuse("BIT header too small.");
  uint8_t record[5];
  read(record, 5);
  return total - consumed;
}

bool AtOffset(const uint8_t* bytes, std::size_t offset, const std::array<uint8_t, 4>& word) {
  return std::memcmp(bytes + offset, word.data(), word.size()) == 0;
}

uint8_t ReverseBits(uint8_t byte) {
  byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
  byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
  return static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

// Settles the bit order by the first sync word in the image's first 2048 bytes.
void SettleBitOrder(ZqDataBlock& image) {
  auto* bytes = static_cast<uint8_t*>(image.Data());
  const std::size_t size = static_cast<std::size_t>(image.Size());
  const std::size_t window = std::min(size, kSyncSearchBytes);
  for (std::size_t i = 0; i + kSyncWord.size() <= window; ++i) {
    if (AtOffset(bytes, i, kReversedSyncWord)) {
      ZqPrintMessage("FPGA data bit swapping necessary.");
      std::transform(bytes, bytes + size, bytes, ReverseBits);
      return;
    }
    if (AtOffset(bytes, i, kSyncWord)) {
      return;
    }
  }
  Refuse("Unable to determine BIT-file bitness.");
}

std::string ExtensionOfFileName(const std::string& fileName) {
  const std::string name = fileName.substr(fileName.rfind('/') == std::string::npos ? 0 : fileName.rfind('/') + 1);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

bool ZqMorvaneProductionDevice::FirmwareArchiveHasDedicatedFpgaImageFolders(ZqVersion archiveVersion) {
  return archiveVersion >= ZqVersion(14, 0, 0, "");
}

bool ZqMorvaneProductionDevice::FirmwareArchiveHasSupportedFpgaImage(std::shared_ptr<ZqIoUtils::ArchiveReader> archive,
                                                                     uint16_t productId) {
  return !GetFpgaFilePathFromFirmwareArchive(std::move(archive), productId).empty();
}

std::string ZqMorvaneProductionDevice::GetFpgaFilePathFromFirmwareArchive(
    std::shared_ptr<ZqIoUtils::ArchiveReader> archive, uint16_t productId) {
  const std::filesystem::path folder(FolderOfProduct(productId));
  for (const std::string& name : archive->GetFileNames()) {
    if (ZqFileSystemUtils::GetParentPath(name) == folder &&
        ZqFileSystemUtils::GetEndingForString(name, false) == "bit") {
      return name;
    }
  }
  return std::string();
}

std::string ZqMorvaneProductionDevice::GetRegisterMapFilePathFromFirmwareArchive(
    std::shared_ptr<ZqIoUtils::ArchiveReader> archive, uint16_t productId) {
  using Package = ZqMorvaneFirmwarePackage;
  const std::string& folder = FolderOfProduct(productId);
  for (const std::string& name : archive->GetFileNames()) {
    // A plain prefix test: the folder "fpga_qrd910" also takes entries of "fpga_qrd910ip".
    if (Package::NameBeginsWith(name, folder) && name.find('/') != std::string::npos &&
        Package::NameContains(name, "register") && Package::NameContains(name, "map") &&
        Package::NameEndsWith(name, ".dat")) {
      return name;
    }
  }
  return std::string();
}

std::pair<std::set<std::string>, std::string> ZqMorvaneProductionDevice::GetFPGAVersions(
    std::vector<std::string> fileNames, ZqVersion version, std::string fpgaPart) {
  using Package = ZqMorvaneFirmwarePackage;
  std::string generation1;
  std::string generation2;
  for (const std::string& name : fileNames) {
    if (!Package::NameEndsWith(name, ".zip")) continue;
    if (Package::NameContains(name, "morvane_gen1")) generation1 = name;
    if (Package::NameContains(name, "morvane_gen2")) generation2 = name;
  }

  std::pair<std::set<std::string>, std::string> result;
  auto& [parts, file] = result;
  if (!generation1.empty() || !generation2.empty()) {
    if (!generation1.empty()) {
      parts.insert(kBitPart45);
      if (fpgaPart == kBitPart45) file = generation1;
    }
    if (!generation2.empty()) {
      parts.insert(kBitPart100Industrial2);
      parts.insert(kBitPart100Industrial3);
      if (fpgaPart == kBitPart100Industrial2 || fpgaPart == kBitPart100Industrial3) file = generation2;
    }
  } else if (version == ZqVersion(1, 0, 0, "") || version == ZqVersion(1, 1, 0, "")) {
    parts.insert(kBitPart45);
  } else if (version == ZqVersion(1, 3, 0, "")) {
    parts.insert(kBitPart100Commercial3);
  }
  return result;
}

ZqMorvaneProductionDevice::MvFpgaImage ZqMorvaneProductionDevice::GetFpgaBinaryImage(
    std::shared_ptr<ZqInputStream> stream, std::string fileName) {
  const std::string extension = ExtensionOfFileName(fileName);
  const int64_t total = stream->Length();
  int64_t length = 0;
  if (extension == ".bit") {
    length = SkipBitHeader(*stream, total);
  } else if (extension == ".bin") {
    length = total;
  } else {
    Refuse("Invalid FPGA image extension.");
  }
  std::shared_ptr<ZqHeapDataBlock> image =
      ZqHeapDataBlock::Create(static_cast<unsigned long>(std::max<int64_t>(length, 0)));
  if (length > 0) stream->Read(image->Data(), length);
  SettleBitOrder(*image);
  return MvFpgaImage{image};
}
