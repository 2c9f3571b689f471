/* The library's one checksum: the CRC-32 of IEEE 802.3 as zlib's crc32 computes it (reflected
 * polynomial 0xEDB88320, register preset to all ones, result inverted), driven by a table. */

#include "zqhal_internal.h"

static uint32_t zqhal_crc_table[256];
static pthread_once_t zqhal_crc_table_once = PTHREAD_ONCE_INIT;

static void zqhal_make_crc_table(void) {
  for (uint32_t entry = 0; entry < 256; ++entry) {
    uint32_t value = entry;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
    zqhal_crc_table[entry] = value;
  }
}

uint32_t zqhal_crc32(uint32_t previous, const uint8_t* data, size_t length) {
  if (length == 0) return previous;
  pthread_once(&zqhal_crc_table_once, zqhal_make_crc_table);
  uint32_t crc = ~previous;
  for (size_t i = 0; i < length; ++i) crc = zqhal_crc_table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

uint32_t libzqhal_calculate_crc32(uint32_t previous, const uint8_t* data, uint32_t size, uint32_t* result) {
  ZQHAL_CHECK_POINTER(data, "data");
  if (result == NULL) {
    ZQHAL_ERROR("(0x%x) The given CRC return pointer is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  *result = zqhal_crc32(previous, data, size);
  return LIBZQHAL_SUCCESS;
}
