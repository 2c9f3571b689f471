// Feeds arbitrary bytes to the header and index parsing of the int16 recording reader. Input:
// u16 little-endian header length, u32 little-endian size of the block data, the header text,
// then the index bytes. Whatever the parser accepts must keep every block inside the block data,
// belong to a stream of the header, come in increasing order and survive a rewrite of the header;
// it reads every whole record and passes over the bytes of a partial last one.
#include <core/recording/format/Int16RecordingLayout.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const size_t headerLength = data[0] | (data[1] << 8);
  const uint64_t blocksSize = data[2] | (data[3] << 8) | (data[4] << 16) | (static_cast<uint64_t>(data[5]) << 24);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 6, size - 6);
  if (headerLength > rest.size()) return 0;

  namespace L = Int16RecordingLayout;
  L::Header header;
  try {
    header = L::ParseHeader(rest.substr(0, headerLength));
  } catch (const std::exception&) {
    return 0;
  }
  if (header.groupAttributes.size() != header.streamAttributes.size()) __builtin_trap();
  try {
    const L::Header again = L::ParseHeader(L::FormatHeader(header));
    if (!(again.sourceAttributes == header.sourceAttributes) ||
        again.groupAttributes.size() != header.groupAttributes.size())
      __builtin_trap();
  } catch (const std::exception&) {
    // text the JSON writer refuses (not UTF-8 once unescaped)
  }

  const std::string_view index = rest.substr(headerLength);
  std::vector<L::IndexRecord> records;
  try {
    records = L::ParseIndex(index, header, blocksSize);
  } catch (const std::exception&) {
    return 0;
  }
  if (L::kIndexHeadSize + records.size() * L::kIndexRecordSize + L::PartialRecordBytes(index) != index.size())
    __builtin_trap();
  uint64_t end = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const L::IndexRecord& record = records[i];
    if (record.offset != end || record.size > blocksSize || record.offset > blocksSize - record.size) __builtin_trap();
    if (record.stream.groupIndex >= header.streamAttributes.size() ||
        record.stream.streamIndex >= header.streamAttributes[record.stream.groupIndex].size())
      __builtin_trap();
    if (i > 0 && !L::IsBefore(records[i - 1], record)) __builtin_trap();
    end = record.offset + record.size;
  }
  return 0;
}
