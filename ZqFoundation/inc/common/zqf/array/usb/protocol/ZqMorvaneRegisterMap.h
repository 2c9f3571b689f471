#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <vector>

class ZqDataBlock;

// The register map stored in a USB array's flash: a table of the FPGA registers with their
// addresses and sizes. Little-endian: a 14-byte header (header size, format version, major and
// minor version, 16-bit entry count, 32-bit offset of the address table from the start of the
// map) and, at that offset, entries of 8 bytes (16-bit id, 32-bit address, 16-bit size).
// A plain value without locking.
class ZqMorvaneRegisterMap {
 public:
  static constexpr uint64_t kHeaderBytes = 14;
  static constexpr uint64_t kEntryBytes = 8;

  struct Entry {
    uint16_t id = 0;
    uint32_t address = 0;
    uint16_t size = 0;
    bool operator==(const Entry&) const = default;
  };

  // Reads a stored map. A block shorter than the header throws MvException (code -38)
  // "Stored register map is shorter than its header."; an address table that does not lie
  // inside the block throws MvException (code -38) "Stored register map address table lies
  // outside the register map.". Bytes outside the header and the table are ignored.
  explicit ZqMorvaneRegisterMap(const ZqDataBlock& stored);

  uint16_t GetHeaderSize() const { return mHeaderSize; }
  uint16_t GetFormatVersion() const { return mFormatVersion; }
  uint16_t GetMajorVersion() const { return mMajorVersion; }
  uint16_t GetMinorVersion() const { return mMinorVersion; }
  uint32_t GetAddressTableOffset() const { return mAddressTableOffset; }
  const std::vector<Entry>& GetEntries() const { return mEntries; }

  // {"header": {"header_size", "reg_map_version_version", "reg_map_version_major",
  // "reg_map_version_minor", "address_table_entry_count", "address_table_offset"},
  // "registers": {<name>: {"id", "address", "size"}, ...}}, all values integers. Each entry, in
  // table order, adds every name of `names` whose integer value is its id, then every such name
  // of `moreNames`; an id no name carries adds nothing. A name added twice (an id listed twice)
  // throws the key-value list's std::invalid_argument "... Key already occupied: <name>".
  ZqKeyValueList AsKeyValueList(const ZqKeyValueList& names, const ZqKeyValueList& moreNames) const;

 private:
  uint16_t mHeaderSize = 0;
  uint16_t mFormatVersion = 0;
  uint16_t mMajorVersion = 0;
  uint16_t mMinorVersion = 0;
  uint32_t mAddressTableOffset = 0;
  std::vector<Entry> mEntries;
};
