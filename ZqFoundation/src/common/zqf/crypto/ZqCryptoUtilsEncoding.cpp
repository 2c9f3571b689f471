// Text encodings, random strings, checksums and the password rule.
#include <zqf/crypto/ZqCryptoUtils.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/text/ZqBase64.h>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace {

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

// The rule that ValidatePasswordForEncryption applies, as the expression clients are given.
constexpr const char* kPasswordPattern = "^[^'\"]{8,64}$";
constexpr size_t kPasswordMinBytes = 8;
constexpr size_t kPasswordMaxBytes = 64;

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

std::string ZqCryptoUtils::Base64Encode(const void* data, size_t size) { return ZqBase64::Encode(data, size); }

std::string ZqCryptoUtils::Base64Encode(std::string text) { return ZqBase64::Encode(text.data(), text.size()); }

std::string ZqCryptoUtils::Base64Encode(std::shared_ptr<const ZqDataBlock> block) {
  return ZqBase64::Encode(std::move(block));
}

std::unique_ptr<ZqDataBlock> ZqCryptoUtils::Base64DecodeToDataBlock(const std::string& text) {
  return ZqBase64::DecodeToDataBlock(text);
}

std::string ZqCryptoUtils::Base64DecodeToString(const std::string& text) { return ZqBase64::DecodeToString(text); }

bool ZqCryptoUtils::IsBase64Encoded(const std::string& text) { return ZqBase64::IsEncoded(text); }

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
  const bool followsRule = password.size() >= kPasswordMinBytes && password.size() <= kPasswordMaxBytes &&
                           password.find_first_of("'\"") == std::string::npos;
  return !followsRule;
}
