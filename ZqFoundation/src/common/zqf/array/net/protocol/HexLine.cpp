#include <zqf/array/net/protocol/HexLine.h>

#include <cstring>
#include <stdexcept>
#include <string>

int HexLine::Hex2Int(const char* text, int first, int last) {
  if (last < first) {
    return 0;
  }
  if (last - first + 1 > 4) {
    throw std::runtime_error("HexLine::Hex2Int to many hex digits");
  }
  int value = 0;
  for (int i = first; i <= last; ++i) {
    value = value * 16 + HexChar2Char(text[i]);
  }
  return value;
}

char HexLine::HexChar2Char(char ch) {
  if (ch >= '0' && ch <= '9') return static_cast<char>(ch - '0');
  if (ch >= 'A' && ch <= 'F') return static_cast<char>(ch - 'A' + 10);
  if (ch >= 'a' && ch <= 'f') return static_cast<char>(ch - 'a' + 10);
  return 0;
}

void HexLine::RequireLength(const char* line, int count, const char* decoder) {
  // memchr stops at the terminator, so nothing past the line is read.
  if (std::memchr(line, '\0', static_cast<size_t>(count)) != nullptr) {
    throw std::runtime_error(std::string(decoder) + " line is too short");
  }
}

uint8_t HexLine::ByteAt(const char* line, int position) {
  return static_cast<uint8_t>(Hex2Int(line, position, position + 1));
}

void IntelHexline::DecodeLine(const char* line) {
  if (line[0] != ':') {
    throw std::runtime_error("IntelHexline::DecodeLine line start code is wrong");
  }
  RequireLength(line, 9, "IntelHexline::DecodeLine");
  byteCount = Hex2Int(line, 1, 2);
  dataLength = byteCount;
  address = Hex2Int(line, 3, 6);
  recordType = Hex2Int(line, 7, 8);
  RequireLength(line, 9 + 2 * dataLength + 2, "IntelHexline::DecodeLine");
  for (int i = 0; i < dataLength; ++i) {
    data[i] = ByteAt(line, 9 + 2 * i);
  }
  checksum = ByteAt(line, 9 + 2 * dataLength);
}

int IntelHexline::ExpectedChecksum() const {
  int sum = byteCount + (address >> 8) + (address & 0xFF) + recordType;
  for (int i = 0; i < dataLength; ++i) {
    sum += data[i];
  }
  return (256 - sum % 256) % 256;
}

bool IntelHexline::HasValidChecksum() const { return checksum == ExpectedChecksum(); }

void SrecHexline::DecodeLine(const char* line) {
  if (line[0] != 'S') {
    throw std::runtime_error("SrecHexline::DecodeLine line start code is wrong");
  }
  RequireLength(line, 4, "SrecHexline::DecodeLine");
  recordType = Hex2Int(line, 1, 1);
  byteCount = Hex2Int(line, 2, 3);
  if (recordType == 2 || recordType == 3) {
    // 24- and 32-bit addresses do not fit the 16-bit address field.
    Hex2Int(line, 4, recordType == 2 ? 9 : 11);
  }
  if (byteCount < 3) {
    throw std::runtime_error("SrecHexline::DecodeLine byte count is too small");
  }
  dataLength = byteCount - 3;
  RequireLength(line, 8 + 2 * dataLength + 2, "SrecHexline::DecodeLine");
  address = Hex2Int(line, 4, 7);
  for (int i = 0; i < dataLength; ++i) {
    data[i] = ByteAt(line, 8 + 2 * i);
  }
  checksum = ByteAt(line, 8 + 2 * dataLength);
}

bool SrecHexline::HasValidChecksum() const {
  int sum = byteCount + (address >> 8) + (address & 0xFF);
  for (int i = 0; i < dataLength; ++i) {
    sum += data[i];
  }
  return checksum == (~sum & 0xFF);
}
