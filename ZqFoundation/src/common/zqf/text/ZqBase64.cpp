/*
 * Turns bytes into Base64 text and back. Both directions share one alphabet: encoding indexes it,
 * and decoding uses a reverse table worked out from it at compile time. Decoding takes the padded
 * form alone, without line breaks, and reports bad text by throwing; the string variant decodes
 * into a data block first and copies from there.
 */
#include <zqf/text/ZqBase64.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a character outside the alphabet. '=' stays at -1 too, so padding anywhere but at the
// end is rejected like any foreign character.
constexpr std::array<int8_t, 256> MakeBase64Values() {
  std::array<int8_t, 256> values{};
  for (auto& value : values) value = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> kBase64Values = MakeBase64Values();

}  // namespace

std::string ZqBase64::Encode(const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  std::string text;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.resize((size + 2) / 3 * 4);
  char* out = text.data();
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t triple = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *out++ = kBase64Alphabet[(triple >> 18) & 0x3F];
    *out++ = kBase64Alphabet[(triple >> 12) & 0x3F];
    *out++ = kBase64Alphabet[(triple >> 6) & 0x3F];
    *out++ = kBase64Alphabet[triple & 0x3F];
  }
  if (i < size) {
    const bool two = i + 1 < size;
    // Missing bytes count as zero bits and their characters become '=': the single byte 0x4D gives
    // "TQ==".
    const uint32_t triple = (uint32_t{in[i]} << 16) | (two ? uint32_t{in[i + 1]} << 8 : 0);
    *out++ = kBase64Alphabet[(triple >> 18) & 0x3F];
    *out++ = kBase64Alphabet[(triple >> 12) & 0x3F];
    *out++ = two ? kBase64Alphabet[(triple >> 6) & 0x3F] : '=';
    *out++ = '=';
  }
  return text;
}

std::string ZqBase64::Encode(std::shared_ptr<const ZqDataBlock> block) { return Encode(block->Data(), block->Size()); }

std::unique_ptr<ZqDataBlock> ZqBase64::DecodeToDataBlock(const std::string& text) {
  const size_t length = text.size();
  if (length % 4 != 0) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "static std::unique_ptr<ZqDataBlock> ZqCryptoUtils::Base64DecodeToDataBlock(const std::string &) "
                      "Invalid Base64 encoded string");
  }
  size_t padding = 0;
  if (length >= 2 && text[length - 1] == '=' && text[length - 2] == '=') {
    padding = 2;
  } else if (length >= 1 && text[length - 1] == '=') {
    padding = 1;
  }
  // "TQ==" gives 4 * 3 / 4 - 2 = 1 byte; an empty text gives an empty block.
  const size_t expected = length * 3 / 4 - padding;
  auto block = std::make_unique<ZqHeapDataBlock>(expected, std::nullopt);
  auto* out = static_cast<uint8_t*>(block->Data());
  size_t decoded = 0;
  bool valid = true;
  for (size_t i = 0; i < length && valid; i += 4) {
    const bool last = i + 4 == length;
    const size_t symbols = last ? 4 - padding : 4;
    uint32_t quad = 0;
    for (size_t k = 0; k < 4; ++k) {
      int value = 0;
      if (k < symbols) {
        value = kBase64Values[static_cast<uint8_t>(text[i + k])];
        if (value < 0) {
          valid = false;
          break;
        }
      }
      // Padding positions shift in zeros, so that the first byte sits at bits 16 to 23 even in a
      // short last group.
      quad = (quad << 6) | static_cast<uint32_t>(value);
    }
    if (!valid) break;
    const size_t bytes = symbols - 1;
    for (size_t k = 0; k < bytes; ++k) out[decoded++] = static_cast<uint8_t>(quad >> (16 - 8 * k));
  }
  if (!valid || decoded != expected) {
    throw ZqException(ZqErrorKind::InvalidInput, "Could not decode base64 encoded string");
  }
  return block;
}

std::string ZqBase64::DecodeToString(const std::string& text) {
  const auto block = DecodeToDataBlock(text);
  return std::string(static_cast<const char*>(std::as_const(*block).Data()), block->Size());
}

// Checks the shape alone, not the alphabet, so true does not promise that decoding succeeds.
bool ZqBase64::IsEncoded(const std::string& text) {
  return !text.empty() && text.size() % 4 == 0 && text.find_first_of(" \t\r\n") == std::string::npos;
}
