// Text encodings, random strings, checksums and the password rule.
#include <zqf/crypto/ZqCryptoUtils.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeBase64Values() {
  std::array<int8_t, 256> values{};
  for (auto& value : values) value = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> kBase64Values = MakeBase64Values();

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

// All 95 printable ASCII characters, in the order the random strings draw them.
constexpr char kRandomAlphabet[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!@#$%^&*()`~-_=+[{]}\\|;:'\",<.>/? ";
static_assert(sizeof(kRandomAlphabet) - 1 == 95);

constexpr const char* kPasswordPattern = "^[^'\"]{8,64}$";
const std::regex kPasswordRegex(kPasswordPattern, std::regex::ECMAScript);

void FillRandom(void* buffer, size_t size) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t filled = 0;
  while (filled < size) {
    const ssize_t count = getrandom(bytes + filled, size - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<size_t>(count);
  }
}

}  // namespace

std::string ZqCryptoUtils::Base64Encode(const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  std::string text;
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
    const uint32_t triple = (uint32_t{in[i]} << 16) | (two ? uint32_t{in[i + 1]} << 8 : 0);
    *out++ = kBase64Alphabet[(triple >> 18) & 0x3F];
    *out++ = kBase64Alphabet[(triple >> 12) & 0x3F];
    *out++ = two ? kBase64Alphabet[(triple >> 6) & 0x3F] : '=';
    *out++ = '=';
  }
  return text;
}

std::string ZqCryptoUtils::Base64Encode(std::string text) { return Base64Encode(text.data(), text.size()); }

std::string ZqCryptoUtils::Base64Encode(std::shared_ptr<const ZqDataBlock> block) {
  return Base64Encode(block->Data(), block->Size());
}

std::unique_ptr<ZqDataBlock> ZqCryptoUtils::Base64DecodeToDataBlock(const std::string& text) {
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

std::string ZqCryptoUtils::Base64DecodeToString(const std::string& text) {
  const auto block = Base64DecodeToDataBlock(text);
  return std::string(static_cast<const char*>(std::as_const(*block).Data()), block->Size());
}

bool ZqCryptoUtils::IsBase64Encoded(const std::string& text) {
  return !text.empty() && text.size() % 4 == 0 && text.find_first_of(" \t\r\n") == std::string::npos;
}

std::string ZqCryptoUtils::GetRandom(int length) {
  std::string text;
  if (length <= 0) {
    return text;
  }
  text.reserve(static_cast<size_t>(length));
  std::vector<uint32_t> draws;
  while (text.size() < static_cast<size_t>(length)) {
    draws.resize(static_cast<size_t>(length) - text.size());
    FillRandom(draws.data(), draws.size() * sizeof(uint32_t));
    for (uint32_t draw : draws) {
      // 95 × 45210182 = 4294967290: draws above that would favour some characters.
      if (draw <= 4294967289u) text.push_back(kRandomAlphabet[draw / 45210182u]);
    }
  }
  return text;
}

uint32_t ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(const void* data, size_t size, uint32_t previous) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t crc = ~previous;
  for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrc32Table[(crc ^ bytes[i]) & 0xFF];
  return ~crc;
}

uint32_t ZqCryptoUtils::CalculateAdler32(unsigned char* data, size_t size) {
  constexpr uint32_t kModulus = 65521;
  uint32_t s1 = 1;
  uint32_t s2 = 0;
  for (size_t i = 0; i < size; ++i) {
    s1 = (s1 + data[i]) % kModulus;
    s2 = (s2 + s1) % kModulus;
  }
  return (s2 << 16) | s1;
}

std::string ZqCryptoUtils::GetPasswordRegexForEncryption() { return kPasswordPattern; }

bool ZqCryptoUtils::ValidatePasswordForEncryption(const std::string& password) {
  return !std::regex_match(password, kPasswordRegex);
}
