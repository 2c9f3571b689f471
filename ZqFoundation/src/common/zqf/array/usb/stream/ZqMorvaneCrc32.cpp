#include <zqf/array/usb/stream/ZqMorvaneUtil.h>

#include <zlib.h>

// The streams' checksum is the standard CRC-32 (reflected 0xEDB88320, inverted before and after),
// which is zlib's: its folded tables run faster than a table of our own.
uint32_t ZqMorvaneUtil::crc32(uint32_t crc, const unsigned char* data, uint32_t length) {
  if (length == 0) return crc;
  return static_cast<uint32_t>(::crc32(crc, data, length));
}
