#include <zqf/array/usb/stream/ZqMorvaneUtil.h>

#include <array>
#include <cstring>

namespace {

// Table 0 is the standard byte table of the reflected polynomial; tables 1-15 extend it so that
// sixteen bytes are folded per step.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Crc32Tables MakeTables() {
  Crc32Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    tables[0][i] = value;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t t = 1; t < tables.size(); ++t) {
      tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
    }
  }
  return tables;
}

constexpr Crc32Tables kTables = MakeTables();

}  // namespace

uint32_t ZqMorvaneUtil::crc32(uint32_t crc, const unsigned char* data, uint32_t length) {
  if (length == 0) return crc;
  uint32_t value = ~crc;
  while (length >= 16) {
    uint32_t words[4];
    std::memcpy(words, data, sizeof(words));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (uint32_t& word : words) word = __builtin_bswap32(word);
#endif
    words[0] ^= value;
    value = kTables[15][words[0] & 0xFF] ^ kTables[14][(words[0] >> 8) & 0xFF] ^ kTables[13][(words[0] >> 16) & 0xFF] ^
            kTables[12][words[0] >> 24] ^ kTables[11][words[1] & 0xFF] ^ kTables[10][(words[1] >> 8) & 0xFF] ^
            kTables[9][(words[1] >> 16) & 0xFF] ^ kTables[8][words[1] >> 24] ^ kTables[7][words[2] & 0xFF] ^
            kTables[6][(words[2] >> 8) & 0xFF] ^ kTables[5][(words[2] >> 16) & 0xFF] ^ kTables[4][words[2] >> 24] ^
            kTables[3][words[3] & 0xFF] ^ kTables[2][(words[3] >> 8) & 0xFF] ^ kTables[1][(words[3] >> 16) & 0xFF] ^
            kTables[0][words[3] >> 24];
    data += 16;
    length -= 16;
  }
  while (length-- > 0) value = (value >> 8) ^ kTables[0][(value ^ *data++) & 0xFF];
  return ~value;
}
