#include "ZqMorvaneUpgradePackage.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kLegacyHeaderBytes = 52;

uint32_t ReadUint32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

ZqKeyValueList ParseJsonObject(std::shared_ptr<ZqInputStream> stream) {
  return ZqJsonParser::ParseAsZqValue(std::move(stream), 0)->GetKeyValueList();
}

// Each image of a 0x0101 header: where its offset and length lie in "data", and the message
// for an image that does not lie inside the entry.
struct LegacyImage {
  uint32_t fieldOffset;
  const char* outOfBounds;
};
constexpr LegacyImage kLegacyImages[] = {
    {4, "FX3 image data out of bounds."},
    {16, "FPGA image data out of bounds."},
    {28, "Register map data out of bounds."},
    {40, "Task config data out of bounds."},
};

}  // namespace

ZqMorvaneUpgradeDescription ZqReadMorvaneUpgradeDescription(ZqIoUtils::ArchiveReader& package) {
  const ZqKeyValueList fields = ParseJsonObject(ZqBufferIoStream::Open(
      std::shared_ptr<const ZqDataBlock>(package.ExtractFile("description.json"))));
  ZqMorvaneUpgradeDescription description;
  description.version = ZqVersion(fields.Get("version").GetString());
  description.timestamp = fields.Get("timestamp").GetTimeStamp();
  description.dataDigest = ZqCryptoValueHeapBuffer::FromHex(fields.Get("hash").GetString());

  ZqPrintMessage("Firmware version    : %s", description.version.ToString(ZqVersion::Full).c_str());
  ZqPrintMessage("Creation timestamp  : %s", description.timestamp.GetFormattedString(3, false, false).c_str());
  ZqPrintMessage("Data header hash    : %s", description.dataDigest->HexValue().c_str());
  return description;
}

ZqMorvaneUpgradeHeader ZqReadMorvaneUpgradeHeader(ZqIoUtils::ArchiveReader& package,
                                                  const ZqMorvaneUpgradeDescription& description) {
  // The reader finds entries without regard to case; the header must be named exactly "data".
  const std::vector<std::string> names = package.GetFileNames();
  if (std::find(names.begin(), names.end(), "data") == names.end()) {
    throw ZqException("Data entry not found in firmware archive");
  }
  ZqMorvaneUpgradeHeader header;
  header.contents = package.ExtractFile("data");

  const auto digest = ZqCryptoUtils::CalculateSHA256(
      ZqBufferIoStream::Open(std::shared_ptr<const ZqDataBlock>(header.contents)), nullptr, 0, 1);
  if (!digest->IsEqualTo(description.dataDigest)) {
    throw ZqException("Firmware data hash mismatch: Got '" + digest->HexValue() + "' which is not same as '" +
                      description.dataDigest->HexValue() + "'");
  }

  const uint64_t size = header.contents->Size();
  const auto* bytes = static_cast<const uint8_t*>(header.contents->Data());
  if (size < 2) throw ZqException("Not enough data to locate firmware upgrade header version.");
  header.version = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  if (header.version == kZqMorvaneUpgradeHeaderVersion) return header;
  if (header.version != kZqMorvaneLegacyUpgradeHeaderVersion) {
    throw ZqException("Unrecognized firmware upgrade version.");
  }
  if (size < kLegacyHeaderBytes) throw ZqException("Not enough data to get firmware upgrade header.");
  for (const LegacyImage& image : kLegacyImages) {
    const uint64_t offset = ReadUint32(bytes + image.fieldOffset);
    const uint64_t length = ReadUint32(bytes + image.fieldOffset + 4);
    if (offset + length > size) throw ZqException(image.outOfBounds);
  }
  return header;
}

ZqKeyValueList ZqReadMorvaneUpgradeHashList(ZqIoUtils::ArchiveReader& package, const ZqVersion& packageVersion,
                                            const ZqVersion& threshold) {
  try {
    return ParseJsonObject(package.ExtractFileToStream("hashes.json"));
  } catch (const std::exception&) {
    if (packageVersion >= threshold) throw ZqException("This firmware package does not contain a hash list file.");
    return ZqKeyValueList();
  }
}

uint16_t ZqMorvaneVersionWord(const ZqVersion& version) {
  return static_cast<uint16_t>(((version.GetMajor() & 0xFF) << 8) | (version.GetMinor() & 0xFF));
}
