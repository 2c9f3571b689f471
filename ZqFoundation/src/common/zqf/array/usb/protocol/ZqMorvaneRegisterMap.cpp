#include <zqf/array/usb/protocol/ZqMorvaneRegisterMap.h>

#include "ZqMorvaneLittleEndian.h"

#include <zqf/usb/access/ZqMorvaneDeviceException.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

using ZqMorvaneLittleEndian::ReadUint16;
using ZqMorvaneLittleEndian::ReadUint32;

namespace {

constexpr int32_t kInvalidRegisterMapData = -38;

void AddNamesOf(const ZqMorvaneRegisterMap::Entry& entry, const ZqKeyValueList& names, ZqKeyValueList& registers) {
  for (const auto& pair : names) {
    if (pair.Value().GetInt() != entry.id) continue;
    registers.Add({pair.Key(), ZqKeyValueList{{"id", static_cast<long long>(entry.id)},
                                              {"address", static_cast<long long>(entry.address)},
                                              {"size", static_cast<long long>(entry.size)}}});
  }
}

}  // namespace

ZqMorvaneRegisterMap::ZqMorvaneRegisterMap(const ZqDataBlock& stored) {
  const uint64_t size = stored.Size();
  if (size < kHeaderBytes) {
    throw ZqMorvaneDeviceException("Stored register map is shorter than its header.", kInvalidRegisterMapData);
  }
  const auto* bytes = static_cast<const uint8_t*>(stored.Data());
  mHeaderSize = ReadUint16(bytes + 0);
  mFormatVersion = ReadUint16(bytes + 2);
  mMajorVersion = ReadUint16(bytes + 4);
  mMinorVersion = ReadUint16(bytes + 6);
  const uint16_t entryCount = ReadUint16(bytes + 8);
  mAddressTableOffset = ReadUint32(bytes + 10);
  // 64-bit sums: neither the offset nor the count may wrap the bound.
  if (static_cast<uint64_t>(mAddressTableOffset) + kEntryBytes * entryCount > size) {
    throw ZqMorvaneDeviceException("Stored register map address table lies outside the register map.",
                                   kInvalidRegisterMapData);
  }
  mEntries.reserve(entryCount);
  for (uint16_t i = 0; i < entryCount; ++i) {
    const uint8_t* entry = bytes + mAddressTableOffset + kEntryBytes * i;
    mEntries.push_back({ReadUint16(entry), ReadUint32(entry + 2), ReadUint16(entry + 6)});
  }
}

ZqKeyValueList ZqMorvaneRegisterMap::AsKeyValueList(const ZqKeyValueList& names,
                                                    const ZqKeyValueList& moreNames) const {
  ZqKeyValueList header{{"header_size", static_cast<long long>(mHeaderSize)},
                        {"reg_map_version_version", static_cast<long long>(mFormatVersion)},
                        {"reg_map_version_major", static_cast<long long>(mMajorVersion)},
                        {"reg_map_version_minor", static_cast<long long>(mMinorVersion)},
                        {"address_table_entry_count", static_cast<long long>(mEntries.size())},
                        {"address_table_offset", static_cast<long long>(mAddressTableOffset)}};
  ZqKeyValueList registers;
  for (const Entry& entry : mEntries) {
    AddNamesOf(entry, names, registers);
    AddNamesOf(entry, moreNames, registers);
  }
  return ZqKeyValueList{{"header", std::move(header)}, {"registers", std::move(registers)}};
}
