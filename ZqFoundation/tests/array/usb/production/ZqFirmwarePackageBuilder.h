#pragma once

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Firmware packages, FPGA archives, BIT files and headers built in memory for tests. Byte
// strings are std::string.
namespace zqfw {

inline std::shared_ptr<ZqHeapDataBlock> Block(const std::string& bytes) {
  return ZqHeapDataBlock::CreateFromString(bytes);
}

inline std::string Text(const ZqDataBlock& block) {
  return std::string(static_cast<const char*>(block.Data()), static_cast<std::size_t>(block.Size()));
}

inline std::string Sha256(const std::string& bytes) { return ZqCryptoUtils::CalculateSHA256(bytes)->HexValue(); }

inline std::string U16Be(unsigned value) { return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)}; }
inline std::string U16Le(unsigned value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }
inline std::string U32Le(uint32_t value) { return U16Le(value & 0xFFFF) + U16Le(value >> 16); }
inline std::string U32Be(uint32_t value) { return U16Be(value >> 16) + U16Be(value & 0xFFFF); }

// A bitstream with the sync word AA 99 55 66 (or its bit-reversed form 55 99 AA 66) at `syncAt`.
inline std::string Bitstream(std::size_t syncAt = 16, bool reversed = false, std::size_t size = 64) {
  std::string data(std::max(size, syncAt + 4), '\xFF');
  data.replace(syncAt, 4, reversed ? std::string("\x55\x99\xAA\x66", 4) : std::string("\xAA\x99\x55\x66", 4));
  return data;
}

// The records of a Xilinx BIT file, each field replaceable to make it faulty.
struct BitFile {
  std::string syncLength = U16Be(9);
  std::string magic = std::string("\x0F\xF0\x0F\xF0\x0F\xF0\x0F\xF0\x00", 9);
  std::string keySize = U16Be(1);
  std::string design = "top;UserID=0XFFFFFFFF";
  char keyB = 'b';
  std::string bitstream = Bitstream();

  static std::string Record(char key, const std::string& text) {
    return std::string(1, key) + U16Be(static_cast<unsigned>(text.size())) + text;
  }
  std::string Bytes() const {
    return syncLength + magic + keySize + Record('a', design) + Record(keyB, "6slx45csg324") +
           Record('c', "2024/01/01") + Record('d', "12:00:00") + "e" + U32Be(static_cast<uint32_t>(bitstream.size())) +
           bitstream;
  }
};

// A 0x0101 header: 52 bytes with offset, length and CRC-32 of each image, the images after it.
inline std::string LegacyHeader(const std::vector<std::string>& images) {
  std::string header = U16Le(0x0101) + std::string(50, '\0');
  std::string body;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const uint32_t offset = static_cast<uint32_t>(52 + body.size());
    const std::string fields = U32Le(offset) + U32Le(static_cast<uint32_t>(images[i].size())) + U32Le(0);
    header.replace(4 + 12 * i, 12, fields);
    body += images[i];
  }
  return header + body;
}

inline std::string CurrentHeader() { return U16Le(0x0201) + std::string(50, '\0'); }

inline std::string DigestJson(const std::string& digest) { return "{\"hash\": \"" + digest + "\"}"; }

// A zip archive built entry by entry; entries that are hashed get a hash-list member or a
// top-level ".hash" companion.
class ArchiveBuilder {
 public:
  ArchiveBuilder& Add(const std::string& name, const std::string& bytes) {
    entries_.emplace_back(name, bytes);
    return *this;
  }
  // Adds the entry and its digest to the hash list.
  ArchiveBuilder& AddHashed(const std::string& name, const std::string& bytes) {
    Add(name, bytes);
    hashes_.Add({name, ZqValue(Sha256(bytes))});
    return *this;
  }
  // Adds the entry and its companion "<file name>.hash" at the top level.
  ArchiveBuilder& AddWithCompanion(const std::string& name, const std::string& bytes) {
    Add(name, bytes);
    return Add(name.substr(name.rfind('/') + 1) + ".hash", DigestJson(Sha256(bytes)));
  }

  const ZqKeyValueList& Hashes() const { return hashes_; }

  std::string Bytes() const {
    const auto writer = ZqIoUtils::CreateZipArchive();
    for (const auto& [name, bytes] : entries_) writer->AddData(name, *Block(bytes));
    return Text(*writer->Finalize());
  }
  std::shared_ptr<ZqIoUtils::ArchiveReader> Open() const {
    return ZqIoUtils::OpenZipArchive(std::shared_ptr<const ZqDataBlock>(Block(Bytes())));
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  ZqKeyValueList hashes_;
};

}  // namespace zqfw
