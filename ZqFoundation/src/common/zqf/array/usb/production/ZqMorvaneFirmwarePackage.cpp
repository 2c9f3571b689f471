#include <zqf/array/usb/production/ZqMorvaneFirmwarePackage.h>

#include <zqf/array/usb/production/ZqMorvaneProductionNames.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace {

constexpr const char* kOutOfBounds[] = {"FX3 image data out of bounds.", "FPGA image data out of bounds.",
                                        "Register map data out of bounds.", "Task config data out of bounds."};

std::string Upper(const std::string& text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

uint32_t U32At(const uint8_t* bytes, std::size_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 | uint32_t{bytes[offset + 2]} << 16 |
         uint32_t{bytes[offset + 3]} << 24;
}

std::string FileNameOf(const std::string& entryName) {
  const auto slash = entryName.rfind('/');
  return slash == std::string::npos ? entryName : entryName.substr(slash + 1);
}

// From the last dot of the file name on, the dot included; empty without a dot.
std::string ExtensionOf(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

bool HasExtension(const std::string& fileName, const char* extension) {
  return ZqMorvaneFirmwarePackage::NameEquals(ExtensionOf(fileName), extension);
}

ZqKeyValueList ParseObject(std::shared_ptr<ZqInputStream> stream) {
  const std::shared_ptr<ZqValue> value = ZqJsonParser::ParseAsZqValue(std::move(stream), -1);
  return value->GetKeyValueList();
}

}  // namespace

std::shared_ptr<ZqDataBlock> ZqMorvaneFirmwarePackage::Header::ImageData(HeaderImage image) const {
  const ImageLocation& location = Image(image);
  if (location.length == 0) {
    return std::make_shared<ZqDataSubBlock>(contents, 0, 0);
  }
  return ZqDataSubBlock::GetSubBlockOf(contents, location.offset, location.length);
}

ZqMorvaneFirmwarePackage::Header ZqMorvaneFirmwarePackage::ReadHeader(std::shared_ptr<ZqDataBlock> contents) {
  Header header;
  const uint64_t size = contents ? contents->Size() : 0;
  if (size < 2) {
    throw ZqException(ZqErrorKind::InvalidInput, "Not enough data to locate firmware upgrade header version.");
  }
  const auto* bytes = static_cast<const uint8_t*>(std::as_const(*contents).Data());
  header.version = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  if (header.version == kLegacyHeaderVersion) {
    if (size < kHeaderBytes) {
      throw ZqException(ZqErrorKind::InvalidInput, "Not enough data to get firmware upgrade header.");
    }
    for (std::size_t i = 0; i < header.images.size(); ++i) {
      ImageLocation& location = header.images[i];
      location.offset = U32At(bytes, 4 + 12 * i);
      location.length = U32At(bytes, 8 + 12 * i);
      location.checksum = U32At(bytes, 12 + 12 * i);
      if (uint64_t{location.offset} + uint64_t{location.length} > size) {
        throw ZqException(ZqErrorKind::InvalidInput, kOutOfBounds[i]);
      }
    }
  } else if (header.version != kHeaderVersion) {
    throw ZqException(ZqErrorKind::InvalidInput, "Unrecognized firmware upgrade version.");
  }
  header.contents = std::move(contents);
  return header;
}

std::shared_ptr<ZqDataBlock> ZqMorvaneFirmwarePackage::MakeHeader() {
  auto block = ZqHeapDataBlock::Create(kHeaderBytes);
  block->Zero();
  auto* bytes = static_cast<uint8_t*>(block->Data());
  bytes[0] = kHeaderVersion & 0xFF;
  bytes[1] = kHeaderVersion >> 8;
  return block;
}

ZqMorvaneFirmwarePackage::Description ZqMorvaneFirmwarePackage::ReadDescription(std::shared_ptr<ZqDataBlock> json) {
  const ZqKeyValueList members = ParseObject(ZqBufferIoStream::Open(std::move(json), ZqStream::Read));
  Description description;
  description.version = ZqVersion(members.Get("version").GetString());
  description.timestamp = members.Get("timestamp").GetTimeStamp();
  description.hash = members.Get("hash").GetString();
  return description;
}

ZqKeyValueList ZqMorvaneFirmwarePackage::ReadHashList(std::shared_ptr<ZqInputStream> json) {
  return ParseObject(std::move(json));
}

std::string ZqMorvaneFirmwarePackage::GetCompanionName(const std::string& entryName) {
  return FileNameOf(entryName) + kCompanionSuffix;
}

std::string ZqMorvaneFirmwarePackage::ReadCompanionDigest(ZqIoUtils::ArchiveReader& package,
                                                          const std::string& entryName) {
  // Extracted whole: a missing companion fails with the reader's "cannot find file in zip".
  const ZqKeyValueList members =
      ParseObject(ZqBufferIoStream::Open(package.ExtractFile(GetCompanionName(entryName)), ZqStream::Read));
  return members.Get("hash").GetString();
}

void ZqMorvaneFirmwarePackage::CheckDigest(std::shared_ptr<ZqInputStream> content, const std::string& expectedDigest,
                                           const std::string& kind) {
  const std::shared_ptr<ZqCryptoValue> computed =
      ZqCryptoUtils::CalculateSHA256(std::move(content), ZqCryptoUtils::ProgressFunction(), 0, 1);
  const std::shared_ptr<ZqCryptoValue> expected = ZqCryptoValueHeapBuffer::FromHex(expectedDigest);
  if (!computed->IsEqualTo(expected)) {
    throw ZqException(ZqErrorKind::InvalidInput, kind + " hash mismatch: Got '" + computed->HexValue() +
                                                     "' which is not same as '" + expected->HexValue() + "'");
  }
}

std::string ZqMorvaneFirmwarePackage::Digest(const ZqDataBlock& block) {
  return ZqCryptoUtils::CalculateSHA256(
             std::string(static_cast<const char*>(block.Data()), static_cast<std::size_t>(block.Size())))
      ->HexValue();
}

ZqMorvaneFirmwarePackage::EntryKind ZqMorvaneFirmwarePackage::GetEntryKind(const std::string& entryName) {
  const auto slash = entryName.find('/');
  if (slash != std::string::npos) {
    const std::string folder = entryName.substr(0, slash);
    const std::string rest = entryName.substr(slash + 1);
    if (IsFpgaFolderName(folder)) {
      return !rest.empty() && rest.find('/') == std::string::npos ? EntryKind::FpgaFolder : EntryKind::Foreign;
    }
    return folder == kReferenceFolder && !rest.empty() ? EntryKind::Reference : EntryKind::Foreign;
  }
  const std::string& name = entryName;
  if (NameContains(name, "mv-fx3-") && HasExtension(name, ".img")) return EntryKind::ControllerImage;
  if (NameContains(name, "task") && NameContains(name, "config") && HasExtension(name, ".dat")) {
    return EntryKind::TaskConfig;
  }
  if (NameContains(name, "changelog") && HasExtension(name, ".md")) {
    if (NameContains(name, "mv-fx3")) return EntryKind::ControllerChangelog;
    if (NameContains(name, "config")) return EntryKind::ConfigChangelog;
    return EntryKind::Changelog;
  }
  if (name == kHeaderEntry) return EntryKind::Header;
  if (name == kDescriptionEntry) return EntryKind::Description;
  if (name == kHashListEntry) return EntryKind::HashList;
  return EntryKind::Foreign;
}

ZqMorvaneFirmwarePackage::FpgaFileKind ZqMorvaneFirmwarePackage::GetFpgaFolderFileKind(const std::string& fileName) {
  if (HasExtension(fileName, ".bit")) return FpgaFileKind::FpgaImage;
  if (NameContains(fileName, "changelog") && HasExtension(fileName, ".md")) return FpgaFileKind::FpgaChangelog;
  if (NameContains(fileName, "register") && NameContains(fileName, "map") && HasExtension(fileName, ".dat")) {
    return FpgaFileKind::RegisterMap;
  }
  return FpgaFileKind::Foreign;
}

const std::map<uint16_t, std::string>& ZqMorvaneFirmwarePackage::GetProductFolderNames() {
  return kMvFpgaImageProductFolderNameMap;
}

bool ZqMorvaneFirmwarePackage::IsFpgaFolderName(const std::string& name) {
  return std::any_of(kMvFpgaImageProductFolderNameMap.begin(), kMvFpgaImageProductFolderNameMap.end(),
                     [&](const auto& entry) { return entry.second == name; });
}

bool ZqMorvaneFirmwarePackage::NameContains(const std::string& name, const std::string& part) {
  return Upper(name).find(Upper(part)) != std::string::npos;
}

bool ZqMorvaneFirmwarePackage::NameEndsWith(const std::string& name, const std::string& ending) {
  return name.size() >= ending.size() && NameEquals(name.substr(name.size() - ending.size()), ending);
}

bool ZqMorvaneFirmwarePackage::NameBeginsWith(const std::string& name, const std::string& beginning) {
  return name.size() >= beginning.size() && NameEquals(name.substr(0, beginning.size()), beginning);
}

bool ZqMorvaneFirmwarePackage::NameEquals(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }
