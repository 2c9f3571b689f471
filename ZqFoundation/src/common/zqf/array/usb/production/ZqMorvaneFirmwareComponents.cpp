#include "zqf/array/usb/production/ZqMorvaneFirmwareComponents.h"

#include <zqf/array/usb/production/ZqMorvaneFirmwarePackage.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqVersion.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

using Package = ZqMorvaneFirmwarePackage;
using Device = ZqMorvaneProductionDevice;

// The binary register map's header and address table entries.
constexpr std::size_t kComponentRegisterMapHeaderBytes = 72;
constexpr uint16_t kComponentRegisterMapFormatVersion = 0x0100;
constexpr std::size_t kRegisterMapEntryBytes = 8;
constexpr std::size_t kRegisterMapCountOffset = 8;

uint16_t U16At(const uint8_t* bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t ComponentU32At(const uint8_t* bytes, std::size_t offset) {
  return uint32_t{U16At(bytes, offset)} | uint32_t{U16At(bytes, offset + 2)} << 16;
}

[[noreturn]] void Fail(const char* message) { throw ZqException(ZqErrorKind::InvalidInput, message); }

ZqKeyValueList ParseComponentObject(std::shared_ptr<ZqInputStream> stream) {
  return ZqJsonParser::ParseAsZqValue(std::move(stream), -1)->GetKeyValueList();
}

std::string ComponentFileNameOf(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Keeps the address table entries of an encoded register map whose register ID is below
// `limit`: older firmware refuses IDs it does not know.
std::shared_ptr<ZqDataBlock> TrimRegisterMap(const ZqDataBlock& encoded, uint16_t limit) {
  const auto* bytes = static_cast<const uint8_t*>(encoded.Data());
  const std::size_t size = static_cast<std::size_t>(encoded.Size());
  if (size < kComponentRegisterMapHeaderBytes || U16At(bytes, 0) != kComponentRegisterMapHeaderBytes ||
      U16At(bytes, 2) != kComponentRegisterMapFormatVersion) {
    Fail("Invalid encoded register map header");
  }
  const uint16_t count = U16At(bytes, kRegisterMapCountOffset);
  if (kComponentRegisterMapHeaderBytes + std::size_t{count} * kRegisterMapEntryBytes > size) {
    Fail("Invalid encoded register map header");
  }
  std::vector<uint8_t> trimmed(bytes, bytes + kComponentRegisterMapHeaderBytes);
  uint16_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes + kComponentRegisterMapHeaderBytes + i * kRegisterMapEntryBytes;
    if (U16At(entry, 0) < limit) {
      trimmed.insert(trimmed.end(), entry, entry + kRegisterMapEntryBytes);
      ++kept;
    }
  }
  ZqPrintMessage("Patching encoded registry map entry count to %u (was %u).", unsigned{kept}, unsigned{count});
  trimmed[kRegisterMapCountOffset] = static_cast<uint8_t>(kept & 0xFF);
  trimmed[kRegisterMapCountOffset + 1] = static_cast<uint8_t>(kept >> 8);
  return ZqHeapDataBlock::CreateByCopyingData(trimmed.data(), trimmed.size());
}

class Selection {
 public:
  Selection(std::shared_ptr<ZqIoUtils::ArchiveReader> package, const ZqKeyValueList& hashList, uint16_t headerVersion,
            std::shared_ptr<ZqDataBlock> header, const ZqVersion& version, const std::string& fpgaPartName,
            uint16_t productId)
      : package_(std::move(package)),
        names_(package_->GetFileNames()),
        hashList_(hashList),
        legacy_(headerVersion == Package::kLegacyHeaderVersion),
        header_(std::move(header)),
        major_(version.GetMajor()),
        version_(version),
        fpgaPartName_(fpgaPartName),
        productId_(productId) {}

  std::shared_ptr<ZqDataBlock> ControllerImage() const {
    if (legacy_) return HeaderImage(Package::HeaderImage::ControllerImage);
    const std::string name = ExactlyOne(
        [](const std::string& n) { return Package::NameContains(n, "mv-fx3-") && Package::NameEndsWith(n, ".img"); },
        "This firmware package contains more than one USB controller image.",
        "This firmware package does not contain a USB controller image.");
    ZqPrintMessage("USB controller filename: %s", name.c_str());
    Check(name, "Controller file", false);
    return Device::GetControllerBinaryImage(package_->ExtractFileToStream(name));
  }

  Device::MvFpgaImage FpgaImage() const {
    if (!hashList_.IsEmpty()) {
      const std::string path = Device::GetFpgaFilePathFromFirmwareArchive(package_, productId_);
      ZqPrintMessage("FPGA image file: %s", path.c_str());
      if (path.empty()) Fail("This firmware package does not contain a firmware image for the given product's FPGA.");
      Device::MvFpgaImage image = Device::GetFpgaBinaryImage(package_->ExtractFileToStream(path), path);
      Check(path, "FPGA image", false);
      return image;
    }
    const std::string archiveName = SupportedFpgaArchive();
    if (legacy_) return Device::MvFpgaImage{HeaderImage(Package::HeaderImage::FpgaImage)};
    const auto archive = OpenFpgaArchive(archiveName);
    const std::string inner =
        FirstInner(*archive, [](const std::string& n) { return Package::NameContains(n, ".bit"); });
    if (inner.empty()) Fail("Unable to locate a suitable FPGA image.");
    ZqPrintMessage("FPGA image file: %s", inner.c_str());
    return Device::GetFpgaBinaryImage(archive->ExtractFileToStream(inner), inner);
  }

  std::shared_ptr<ZqDataBlock> RegisterMap() const {
    if (!hashList_.IsEmpty()) {
      const std::string path = Device::GetRegisterMapFilePathFromFirmwareArchive(package_, productId_);
      ZqPrintMessage("Register map file: %s", path.c_str());
      if (path.empty()) Fail("This firmware package does not contain a register map for the given product's FPGA.");
      std::shared_ptr<ZqDataBlock> map = package_->ExtractFile(path);
      Check(path, "Register map", false);
      return map;
    }
    const std::string archiveName = SupportedFpgaArchive();
    if (legacy_) return HeaderImage(Package::HeaderImage::RegisterMap);
    const auto archive = OpenFpgaArchive(archiveName);
    const std::string inner = FirstInner(*archive, [](const std::string& n) {
      return Package::NameContains(n, "register") && Package::NameEndsWith(n, ".json");
    });
    if (inner.empty()) Fail("Unable to locate a suitable register map.");
    if (major_ <= 5) {
      ZqPrintMessage("Register map file: %s", inner.c_str());
      return archive->ExtractFile(inner);
    }
    if (major_ <= 8) {
      ZqPrintMessage("Register map file: %s", inner.c_str());
      const std::shared_ptr<ZqDataBlock> encoded =
          Device::EncodeRegisterMapFromKvl(ParseComponentObject(archive->ExtractFileToStream(inner)));
      return TrimRegisterMap(*encoded, major_ == 8 ? 55 : 52);
    }
    std::string binaryName = ComponentFileNameOf(inner);
    binaryName = binaryName.substr(0, binaryName.rfind('.')) + ".dat";
    ZqPrintMessage("Register map file: %s", binaryName.c_str());
    std::shared_ptr<ZqDataBlock> map = package_->ExtractFile(binaryName);
    Check(binaryName, "Binary register map file", true);
    return map;
  }

  std::shared_ptr<ZqDataBlock> TaskConfig() const {
    if (legacy_) return HeaderImage(Package::HeaderImage::TaskConfig);
    if (major_ >= 9) {
      const std::string name =
          ExactlyOne(TaskConfigOfKind(".dat"), "This firmware package contains more than one binary task config.",
                     "This firmware package does not contain a binary task config.");
      ZqPrintMessage("Task config file: %s", name.c_str());
      Check(name, "Binary task config file", false);
      return package_->ExtractFile(name);
    }
    const std::string name =
        ExactlyOne(TaskConfigOfKind(".json"), "This firmware package contains more than one task config.",
                   "This firmware package does not contain a task config.");
    ZqPrintMessage("Task config file: %s", name.c_str());
    Check(name, "Task config file", true);
    return Device::EncodeTaskConfigFromKvl(ParseComponentObject(package_->ExtractFileToStream(name)));
  }

  std::shared_ptr<ZqDataBlock> PartConfig() const {
    if (legacy_) return EmptyBlock();
    std::string name;
    for (const std::string& candidate : names_) {
      if (Package::NameContains(candidate, "part") && Package::NameContains(candidate, "config") &&
          Package::NameEndsWith(candidate, ".json")) {
        if (!name.empty()) Fail("This firmware package contains more than one part config.");
        name = candidate;
      }
    }
    ZqPrintMessage("Part config file: %s", name.c_str());
    if (name.empty()) return EmptyBlock();
    Check(name, "Part config file", true);
    const ZqKeyValueList config = ParseComponentObject(package_->ExtractFileToStream(name));
    const auto stream = ZqBufferIoStream::Open(ZqStream::ReadWriteTruncate);
    ZqBinaryWriter::WriteKeyValueList(config, stream);
    return stream->GetContents();
  }

 private:
  using NameTest = std::function<bool(const std::string&)>;

  static NameTest TaskConfigOfKind(const char* ending) {
    return [ending](const std::string& n) {
      return Package::NameContains(n, "task") && Package::NameContains(n, "config") && Package::NameEndsWith(n, ending);
    };
  }

  static std::shared_ptr<ZqDataBlock> EmptyBlock() { return ZqHeapDataBlock::Create(0); }

  std::string ExactlyOne(const NameTest& test, const char* tooMany, const char* none) const {
    std::string found;
    for (const std::string& name : names_) {
      if (!test(name)) continue;
      if (!found.empty()) Fail(tooMany);
      found = name;
    }
    if (found.empty()) Fail(none);
    return found;
  }

  static std::string FirstInner(ZqIoUtils::ArchiveReader& archive, const NameTest& test) {
    for (const std::string& name : archive.GetFileNames()) {
      if (test(name)) return name;
    }
    return std::string();
  }

  // The digest check of an entry against its hash-list member, or against its companion when
  // the hash list is empty or the entry always takes its companion.
  void Check(const std::string& name, const char* kind, bool companionAlways) const {
    const std::string expected = companionAlways || hashList_.IsEmpty() ? Package::ReadCompanionDigest(*package_, name)
                                                                        : hashList_.Get(name).GetString();
    Package::CheckDigest(package_->ExtractFileToStream(name), expected, kind);
  }

  // The inner zip that carries the array's FPGA part, in a package without a hash list.
  std::string SupportedFpgaArchive() const {
    const auto [parts, file] = Device::GetFPGAVersions(names_, version_, fpgaPartName_);
    if (parts.count(fpgaPartName_) == 0)
      Fail("This firmware package does not contain a firmware image for the given FPGA.");
    return file;
  }

  std::shared_ptr<ZqIoUtils::ArchiveReader> OpenFpgaArchive(const std::string& name) const {
    ZqPrintMessage("FPGA archive: %s", name.c_str());
    Check(name, "FPGA archive file", true);
    return ZqIoUtils::OpenZipArchive(std::shared_ptr<const ZqDataBlock>(package_->ExtractFile(name)));
  }

  // An image that a 0x0101 header carries, shared with it.
  std::shared_ptr<ZqDataBlock> HeaderImage(Package::HeaderImage image) const {
    const auto index = static_cast<std::size_t>(image);
    if (!header_ || header_->Size() < Package::kHeaderBytes) Fail("Not enough data to get firmware upgrade header.");
    const auto* bytes = static_cast<const uint8_t*>(std::as_const(*header_).Data());
    const uint32_t offset = ComponentU32At(bytes, 4 + 12 * index);
    const uint32_t length = ComponentU32At(bytes, 8 + 12 * index);
    if (length == 0) return std::make_shared<ZqDataSubBlock>(header_, 0, 0);
    return ZqDataSubBlock::GetSubBlockOf(header_, offset, length);
  }

  std::shared_ptr<ZqIoUtils::ArchiveReader> package_;
  std::vector<std::string> names_;
  const ZqKeyValueList& hashList_;
  bool legacy_;
  std::shared_ptr<ZqDataBlock> header_;
  int major_;
  ZqVersion version_;
  std::string fpgaPartName_;
  uint16_t productId_;
};

}  // namespace

ZqMorvaneFirmwareComponents ZqSelectMorvaneFirmwareComponents(std::shared_ptr<ZqIoUtils::ArchiveReader> package,
                                                              const ZqKeyValueList& hashList, uint16_t headerVersion,
                                                              std::shared_ptr<ZqDataBlock> headerContents,
                                                              const ZqVersion& packageVersion,
                                                              const std::string& fpgaPartName, uint16_t productId) {
  const Selection selection(std::move(package), hashList, headerVersion, std::move(headerContents), packageVersion,
                            fpgaPartName, productId);
  ZqMorvaneFirmwareComponents components;
  components.controllerImage = selection.ControllerImage();
  components.fpgaImage = selection.FpgaImage();
  components.registerMap = selection.RegisterMap();
  components.taskConfig = selection.TaskConfig();
  components.partConfig = selection.PartConfig();
  return components;
}
