// Feeds arbitrary blocks to the reader of a generation-2 array's info sector. Each text must
// stay within its 64-byte field and the block, hold no zero byte, and an erased block (first
// byte 0xFF) must give no texts.
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

void CheckText(const std::string& text, const uint8_t* data, size_t size, size_t offset) {
  if (text.size() > 64 || text.find('\0') != std::string::npos) __builtin_trap();
  if (!text.empty() && (offset + text.size() > size || std::memcmp(data + offset, text.data(), text.size()) != 0)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto texts = ZqNetMicrophoneArrayGen2_Impl::ReadInfoSector(data, size);
  if (size > 0 && data[0] == 0xFF && !(texts.serial.empty() && texts.article.empty() && texts.revision.empty())) {
    __builtin_trap();
  }
  CheckText(texts.serial, data, size, 2);
  CheckText(texts.article, data, size, 66);
  CheckText(texts.revision, data, size, 130);
  return 0;
}
