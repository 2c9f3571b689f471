#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqDataBlock;
class ZqInputStream;
class HexLine;

// One unit handed to the flash writer: up to 256 data bytes for one block of one sector.
// Created zero-filled; bytes after `size` stay zero.
struct FlashPack {
  static constexpr int kMaxDataBytes = 256;

  int32_t size = 0;     // data bytes filled
  uint16_t block = 0;   // block within the sector (see the pack builders)
  uint16_t sector = 0;  // upper linear address: bits 16 to 31 of the flash address
  uint8_t data[kMaxDataBytes] = {};
};
static_assert(sizeof(FlashPack) == 264, "the flash writer relies on the 264-byte layout");

// A firmware image for the flash of a network array: Intel HEX (".mcs") or Motorola S-record
// (".srec") text, read once from front to back and cut into flash packs. Records are appended
// whole; a pack holds one run of consecutive bytes under one upper address, so a data record
// that does not continue the run, or an extended-linear-address record that changes the upper
// address, starts the next pack. A pack of size 0 marks the end; there is no rewind.
//
// Errors (std::runtime_error, the image cannot be read further): a record of the wrong kind or
// too short for its byte count, a record whose checksum is wrong ("ArrayFlashImage line checksum
// is wrong: " and the line), a line longer than the line buffer ("ArrayFlashImage line is longer
// than the line buffer"), a record that would fill a pack past its 256 data bytes
// ("ArrayFlashImage record does not fit into the flash pack"), and, in the two address-checking
// builders, a data record whose address is below the previous one.
//
// Used by one thread at a time.
class ArrayFlashImage {
 public:
  enum RecordFormat : int { IntelHex = 0, Srec = 1 };

  // The image file at `path`, stored as the protected resources are: read through the
  // AES-128-CBC input stream with the resource key, in the length-header layout. The format
  // follows from the text of fileName from its last dot: ".mcs" or ".srec", compared
  // case-sensitively; anything else throws
  // "ArrayFlashImage::ArrayFlashImage image file has wrong file format " and the path.
  // A file that cannot be opened or deciphered throws the stream's error.
  ArrayFlashImage(const std::string& path, const std::string& fileName);
  // An image read from `stream` (from its read position to its end), the format from fileName
  // as above (the error then names fileName).
  ArrayFlashImage(std::shared_ptr<ZqInputStream> stream, const std::string& fileName);
  // An Intel HEX image held in memory.
  explicit ArrayFlashImage(std::shared_ptr<const ZqDataBlock> image);
  // Closes the stream, if any.
  ~ArrayFlashImage();

  ArrayFlashImage(const ArrayFlashImage&) = delete;
  ArrayFlashImage& operator=(const ArrayFlashImage&) = delete;

  RecordFormat GetRecordFormat() const { return mFormat; }

  // The next pack of at most maxBytes (held to 256), read as Intel HEX whatever the format:
  // block = the first data record's address shifted right by 8 (the first line's when the pack
  // holds no data), sector = the upper address of its data. maxBytes below 1 gives an empty pack.
  std::shared_ptr<FlashPack> GetNextMCSBytes(int maxBytes);
  // The next pack by the image's format (CreateSRECFlashPack or CreateMCSFlashPack).
  std::shared_ptr<FlashPack> GetNextImageBytes(int maxBytes);
  // Intel HEX with the address order checked: block = the low 16 bits of the first data
  // record's address; sector stays 0. Throws
  // "ArrayFlashImage::CreateMCSFlashPack hex line address is not in sequence".
  std::shared_ptr<FlashPack> CreateMCSFlashPack(int maxBytes);
  // S-record with the address order checked: block = the first data record's address; sector
  // stays 0. Throws "ArrayFlashImage::CreateSRECFlashPack hex line address is not in sequence".
  std::shared_ptr<FlashPack> CreateSRECFlashPack(int maxBytes);

  // Bytes of the image consumed so far divided by its length (1 for an empty image).
  double GetReadProgress() const;

  // Reads the next line (with its line end, zero-terminated) into buffer; false when a line
  // was read, true at the end of the image. A last line without a line end is still read.
  // A size below 2 gives true; a longer line than size - 1 throws (see above).
  bool ReadLine(char* buffer, int size);
  // The line decoded as Intel HEX.
  std::unique_ptr<HexLine> DecodeLine(const char* line);
  // The checksum the Intel HEX line must carry (the line's own checksum is not looked at).
  int CheckLine(const char* line);
  // As HexLine::Hex2Int, without the four-digit limit (at most eight digits are meaningful).
  static long long Hex2Int(const char* text, int first, int last);
  static char HexChar2Char(char ch);

 private:
  std::shared_ptr<FlashPack> BuildPack(int maxBytes, bool srec, bool checkOrder, int lineBufferSize);
  bool NextByte(char& byte);
  // The line a pack gave back, else ReadLine.
  bool NextLine(char* buffer, int size);

  std::shared_ptr<ZqInputStream> mStream;
  std::shared_ptr<const ZqDataBlock> mBlock;
  RecordFormat mFormat = IntelHex;
  int64_t mTotalLength = 0;
  int64_t mConsumed = 0;
  std::string mPendingLine;  // a record that did not continue the previous pack
  std::vector<char> mChunk;  // bytes read ahead from the stream
  size_t mChunkPosition = 0;
  uint16_t mUpperAddress = 0;
  uint32_t mCurrentAddress = 0;
  uint32_t mLastAddress = 0;
};
