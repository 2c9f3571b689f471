#pragma once

#include <core/stream/block/StreamIdentifier.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The layout of an int16 recording ("int16", FileVersion 5): a folder whose name ends in
// ".zqlint16" holding three files.
//
// "header.json": one JSON object
//   {"format": "zqlint16", "version": 1,
//    "source": {source attributes},
//    "groups": [{"attributes": {group attributes}, "streams": [{stream attributes}, ...]}, ...]}
// Timestamps and data blocks inside attributes use the JSON writer's tagged strings.
//
// "blocks.dat": the payload bytes of the blocks, one after the other in block order.
//
// "index.dat": a 16-byte head, then one 40-byte record per block, in block order. All numbers
// are little-endian.
//   head:   8 bytes "ZQI16IDX", u32 layout version (1), u32 record size (40)
//   record: u64 group index, u64 stream index, i64 timestamp in nanoseconds since 1970,
//           u64 offset of the payload in "blocks.dat", u64 payload size in bytes
// Blocks are strictly increasing by (timestamp, group, stream) and their payloads lie one after
// the other from offset 0. The writer appends a block's payload before its record and cuts both
// files back to the last whole block when a write fails; a partial last record (a recording cut
// short while the record was written) is left out by the reader.
namespace Int16RecordingLayout {

inline constexpr const char* kExtension = ".zqlint16";
inline constexpr const char* kHeaderFileName = "header.json";
inline constexpr const char* kBlocksFileName = "blocks.dat";
inline constexpr const char* kIndexFileName = "index.dat";
inline constexpr const char* kFormatName = "zqlint16";
inline constexpr int64_t kLayoutVersion = 1;
inline constexpr char kIndexMagic[8] = {'Z', 'Q', 'I', '1', '6', 'I', 'D', 'X'};
inline constexpr uint32_t kIndexHeadSize = 16;
inline constexpr uint32_t kIndexRecordSize = 40;

struct Header {
  ZqKeyValueList sourceAttributes;
  std::vector<ZqKeyValueList> groupAttributes;
  std::vector<std::vector<ZqKeyValueList>> streamAttributes;  // per group, per stream
};

struct IndexRecord {
  StreamIdentifier stream;
  int64_t timestampNanoseconds = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// (timestamp, group, stream) of a strictly before b.
bool IsBefore(const IndexRecord& a, const IndexRecord& b);

// The JSON text of the header.
std::string FormatHeader(const Header& header);
// Parses and checks the header text. Throws std::runtime_error "Int16 recording header: <reason>"
// for text that is no header of this layout.
Header ParseHeader(std::string_view text);

// The index head, and one record as stored.
std::string FormatIndexHead();
std::string FormatIndexRecord(const IndexRecord& record);
// Parses and checks a whole index against the header's streams and the size of "blocks.dat":
// the head, known streams, strictly increasing order, payloads one after the other within the
// blocks file. The whole records are read; the bytes of a partial last record are passed over
// (PartialRecordBytes tells how many). Throws std::runtime_error "Int16 recording index: <reason>".
std::vector<IndexRecord> ParseIndex(std::string_view bytes, const Header& header, uint64_t blocksFileSize);
// The bytes after the last whole record of an index at least as long as its head.
size_t PartialRecordBytes(std::string_view bytes);

}  // namespace Int16RecordingLayout
