// Reads arbitrary bytes as a USB controller's boot log (one code a byte) and as its debug log
// (12-byte entries), and checks that every decoded entry keeps to what its bytes allow.
#include <zqf/array/usb/protocol/MvLogDecoder.h>

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const MvBootLogEntry entry = MvLogDecoder::DecodeBootLogEntry(data[i]);
    Check(entry.code == data[i] && !entry.text.empty());
  }
  for (size_t offset = 0; offset + MvLogDecoder::kDebugLogEntrySize <= size;
       offset += MvLogDecoder::kDebugLogEntrySize) {
    const uint8_t* bytes = data + offset;
    const MvDebugLogEntry entry = MvLogDecoder::DecodeDebugLogEntry(std::span<const uint8_t, 12>(bytes, 12));
    const uint32_t word =
        uint32_t{bytes[8]} | (uint32_t{bytes[9]} << 8) | (uint32_t{bytes[10]} << 16) | (uint32_t{bytes[11]} << 24);
    const bool tagged = (bytes[4] & 0x10) != 0;
    Check(entry.type == (bytes[4] & 0x07u));
    Check(tagged ? entry.tag == (word >> 24) && entry.value == (word & 0x00FFFFFFu)
                 : entry.tag == 0 && entry.value == word);
    Check(!entry.filename.empty());
    Check(entry.description.empty() == (entry.type != 1 && entry.type != 4 && entry.tag == 0));
  }
  return 0;
}
