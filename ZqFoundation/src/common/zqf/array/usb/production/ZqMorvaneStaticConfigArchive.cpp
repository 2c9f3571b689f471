#include "ZqMorvaneStaticConfigArchive.h"

#include <zqf/array/usb/production/ZqMorvaneProductionNames.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqVersion.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kDefinesEntry = kMvStaticConfigDefinesFileName;
constexpr const char* kAdditionalConfigEntry = "additional-config.json";
constexpr const char* kMinimumFirmwareKey = kMvMinimumFirmwareRequirementKey;
constexpr const char* kProductIdKey = "product_id";

ZqKeyValueList ParseEntry(ZqIoUtils::ArchiveReader& archive, const std::string& name) {
  auto stream = ZqBufferIoStream::Open(std::shared_ptr<const ZqDataBlock>(archive.ExtractFile(name)));
  return ZqJsonParser::ParseAsZqValue(stream, 0)->GetKeyValueList();
}

// Major in the high byte, minor in the low byte, both taken modulo 256.
uint16_t VersionWord(long long major, long long minor) {
  return static_cast<uint16_t>(((major & 0xFF) << 8) | (minor & 0xFF));
}

uint16_t VersionWord(const ZqValue& text) {
  const ZqVersion version(text.GetString());
  return VersionWord(version.GetMajor(), version.GetMinor());
}

void SetProductId(const ZqValue& value, EepromDataMap& eepromMap) {
  const long long productId = value.GetInt();
  if (productId >= 0 && productId <= 0xFFFF) eepromMap.productId = static_cast<uint16_t>(productId);
}

ZqException Missing(const std::string& what) { return ZqException(std::string(kDefinesEntry) + " is missing " + what); }

void ReadDefines(const ZqKeyValueList& defines, StaticDataMap& staticMap, EepromDataMap& eepromMap) {
  if (!defines.HasKey(kMinimumFirmwareKey)) throw Missing(kMinimumFirmwareKey);
  staticMap.minimumFirmwareVersion = VersionWord(defines.Get(kMinimumFirmwareKey));

  if (!defines.HasKey("version")) {
    ZqPrintWarning("Unable to determine config version.");
  } else {
    const ZqKeyValueList& version = defines.Get("version").GetKeyValueList();
    if (!version.HasKey("major") || !version.HasKey("minor")) throw Missing("major or minor");
    const long long major = version.Get("major").GetInt();
    const long long minor = version.Get("minor").GetInt();
    for (const auto& [name, value] : {std::pair{"major", major}, std::pair{"minor", minor}}) {
      if (value >= 256) throw ZqException(std::string(kDefinesEntry) + " version." + name + " is too big (> 255)");
    }
    staticMap.staticConfigVersion = VersionWord(major, minor);
  }

  if (!defines.HasKey(kProductIdKey)) throw Missing(kProductIdKey);
  SetProductId(defines.Get(kProductIdKey), eepromMap);
}

bool ReadAdditionalConfig(const ZqKeyValueList& config, const std::string& articleIdentifier,
                          const std::string& bomIdentifier, StaticDataMap& staticMap, EepromDataMap& eepromMap) {
  bool rewrite = false;
  const ZqKeyValueList& requirements = config.Get(kMinimumFirmwareKey).GetKeyValueList();
  // The highest version any article asks for, never below the default.
  for (const auto& article : requirements) {
    for (const auto& bom : article.Value().GetKeyValueList()) {
      const uint16_t word = VersionWord(bom.Value());
      if (word > staticMap.minimumFirmwareVersion) {
        staticMap.minimumFirmwareVersion = word;
        rewrite = true;
      }
    }
  }

  // The article key is the identifier's first two dash-separated parts.
  const std::size_t firstDash = articleIdentifier.find('-');
  if (firstDash == std::string::npos) {
    throw ZqException("Unrecognized hardware article number (\"" + articleIdentifier + "\").");
  }
  const std::size_t secondDash = articleIdentifier.find('-', firstDash + 1);
  const std::string articleKey = articleIdentifier.substr(0, secondDash);
  if (requirements.HasKey(articleKey)) {
    const ZqKeyValueList& boms = requirements.Get(articleKey).GetKeyValueList();
    // The given article and BOM decide, also when they ask for less than the others.
    if (boms.HasKey(bomIdentifier)) {
      staticMap.minimumFirmwareVersion = VersionWord(boms.Get(bomIdentifier));
      rewrite = true;
    }
  }

  const ZqKeyValueList& productIds = config.Get(kProductIdKey).GetKeyValueList();
  if (productIds.HasKey(articleIdentifier)) SetProductId(productIds.Get(articleIdentifier), eepromMap);
  return rewrite;
}

}  // namespace

bool ZqReadMorvaneStaticConfigDefines(ZqIoUtils::ArchiveReader& archive, const std::string& articleIdentifier,
                                      const std::string& bomIdentifier, StaticDataMap& staticMap,
                                      EepromDataMap& eepromMap) {
  const std::vector<std::string> names = archive.GetFileNames();
  auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  if (has(kDefinesEntry)) {
    ReadDefines(ParseEntry(archive, kDefinesEntry), staticMap, eepromMap);
    return true;
  }
  if (has(kAdditionalConfigEntry)) {
    return ReadAdditionalConfig(ParseEntry(archive, kAdditionalConfigEntry), articleIdentifier, bomIdentifier,
                                staticMap, eepromMap);
  }
  ZqPrintWarning("Unable to locate file for static config defines. Using default values.");
  return false;
}

std::shared_ptr<ZqDataBlock> ZqMorvaneIdentityRecord(const std::string& serialNumber, const std::string& articleNumber,
                                                     const std::string& revisionNumber) {
  constexpr std::size_t kRecordBytes = 98;
  constexpr std::size_t kFieldBytes = 32;
  auto record = ZqHeapDataBlock::Create(kRecordBytes);
  auto* bytes = static_cast<uint8_t*>(record->Data());
  std::memset(bytes, 0, kRecordBytes);
  bytes[0] = kRecordBytes;
  bytes[1] = 1;
  std::size_t field = 2;
  for (const std::string* text : {&serialNumber, &articleNumber, &revisionNumber}) {
    std::memcpy(bytes + field, text->data(), std::min(text->size(), kZqMorvaneIdentityTextMaxLength));
    field += kFieldBytes;
  }
  return record;
}
