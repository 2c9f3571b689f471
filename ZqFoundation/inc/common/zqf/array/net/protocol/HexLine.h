#pragma once

#include <cstdint>

// One decoded record of a hexadecimal firmware image. The decoders read a zero-terminated line
// and throw std::runtime_error when it is of the wrong kind or shorter than its byte count says
// (the line end and anything after the checksum are ignored). Checksums are kept, and checked
// only on request (HasValidChecksum).
class HexLine {
 public:
  static constexpr int kMaxDataBytes = 260;

  virtual ~HexLine() = default;
  virtual void DecodeLine(const char* line) = 0;
  // True when the stored checksum is the one the record's bytes call for.
  virtual bool HasValidChecksum() const = 0;

  // The value of the hexadecimal digits from first to last inclusive; 0 when last < first.
  // More than four digits throw "HexLine::Hex2Int to many hex digits".
  static int Hex2Int(const char* text, int first, int last);
  // "0"-"9", "A"-"F", "a"-"f" give their values; any other character gives 0.
  static char HexChar2Char(char ch);

  int byteCount = 0;   // the count field as written
  int dataLength = 0;  // number of data bytes
  int address = 0;     // 16 bits
  int recordType = 0;
  uint8_t data[kMaxDataBytes] = {};
  int checksum = 0;

 protected:
  // Throws "<decoder> line is too short" unless the line holds `count` characters.
  static void RequireLength(const char* line, int count, const char* decoder);
  // The byte whose two digits start at `position`.
  static uint8_t ByteAt(const char* line, int position);
};

// An Intel HEX record: ":" count(2) address(4) type(2) data(2 each) checksum(2).
class IntelHexline : public HexLine {
 public:
  // Throws "IntelHexline::DecodeLine line start code is wrong" unless the line starts with ":".
  void DecodeLine(const char* line) override;
  // The checksum makes the sum of all record bytes 0 modulo 256.
  bool HasValidChecksum() const override;
  // The checksum the record must carry: (256 - sum of count, address, type and data) % 256.
  int ExpectedChecksum() const;
};

// A Motorola S-record with a 16-bit address: "S" type(1) count(2) address(4) data checksum(2).
// Types 2 and 3 (longer addresses) throw "HexLine::Hex2Int to many hex digits".
class SrecHexline : public HexLine {
 public:
  // Throws "SrecHexline::DecodeLine line start code is wrong" unless the line starts with "S".
  void DecodeLine(const char* line) override;
  // The checksum is the ones' complement of the low byte of the sum of count, address and data.
  bool HasValidChecksum() const override;
};
