#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The card side's own wire helpers: little-endian fields, CRC-32 (IEEE 802.3, bit by bit) and
// the usual COBS coding. They are written apart from the library's, so that a fault of one shows
// against the other.
namespace zqcard {

inline void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes.at(at) = static_cast<uint8_t>(value);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}
inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}
inline uint16_t Get16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }
inline uint32_t Get32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
inline void PutText(std::vector<uint8_t>& bytes, size_t at, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) bytes.at(at + i) = static_cast<uint8_t>(text[i]);
}

inline uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
inline uint32_t Crc32(const std::vector<uint8_t>& data) { return Crc32(data.data(), data.size()); }

// COBS as usually written: the last block's code is always written.
inline std::vector<uint8_t> CobsEncode(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> output(1, 0);
  size_t codeAt = 0;
  uint8_t code = 1;
  for (uint8_t byte : input) {
    if (byte != 0) {
      output.push_back(byte);
      ++code;
    }
    if (byte == 0 || code == 0xFF) {
      output[codeAt] = code;
      code = 1;
      codeAt = output.size();
      output.push_back(0);
    }
  }
  output[codeAt] = code;
  return output;
}

// Decodes one stuffed frame (without its delimiter); empty on a malformed frame.
inline std::vector<uint8_t> CobsDecode(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> output;
  size_t at = 0;
  while (at < input.size()) {
    const uint8_t code = input[at++];
    if (code == 0 || at + code - 1 > input.size()) return {};
    output.insert(output.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
                  input.begin() + static_cast<std::ptrdiff_t>(at + code - 1));
    at += code - 1;
    if (code != 0xFF && at < input.size()) output.push_back(0);
  }
  return output;
}

}  // namespace zqcard
