#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqCryptoValueBuffer.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/text/ZqStringUtils.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

template class ZqCryptoValueBuffer<16>;
template class ZqCryptoValueBuffer<20>;
template class ZqCryptoValueBuffer<32>;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ZqCryptoValue::HexValue() const { return ZqStringUtils::GetHexStringFromBinaryData(Value(), Size()); }

std::string ZqCryptoValue::Base64Value() const { return ZqCryptoUtils::Base64Encode(Value(), Size()); }

bool ZqCryptoValue::IsEqualTo(std::shared_ptr<const ZqCryptoValue> other) const {
  return other && other->Size() == Size() && (Size() == 0 || std::memcmp(other->Value(), Value(), Size()) == 0);
}

bool ZqCryptoValue::IsLessThan(std::shared_ptr<const ZqCryptoValue> other) const {
  if (!other || other->Size() != Size()) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "virtual bool ZqCryptoValue::IsLessThan(std::shared_ptr<const ZqCryptoValue>) const Error: Hash "
                      "sizes must be equal.");
  }
  return Size() > 0 && std::memcmp(Value(), other->Value(), Size()) < 0;
}

ZqCryptoValueHeapBuffer::ZqCryptoValueHeapBuffer(size_t size) : mBytes(size, 0) {}

void ZqCryptoValueHeapBuffer::Resize(size_t size) { mBytes.resize(size, 0); }

std::shared_ptr<ZqCryptoValueHeapBuffer> ZqCryptoValueHeapBuffer::FromHex(const std::string& text) {
  auto value = std::make_shared<ZqCryptoValueHeapBuffer>(text.size() / 2);
  for (size_t i = 0; i < value->mBytes.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    if (high < 0) {
      continue;
    }
    const int low = HexDigit(text[2 * i + 1]);
    value->mBytes[i] = static_cast<uint8_t>(low < 0 ? high : high * 16 + low);
  }
  return value;
}

std::shared_ptr<ZqCryptoValueHeapBuffer> ZqCryptoValueHeapBuffer::FromBase64(const std::string& text) {
  const std::string bytes = ZqCryptoUtils::Base64DecodeToString(text);
  auto value = std::make_shared<ZqCryptoValueHeapBuffer>(bytes.size());
  std::memcpy(value->Value(), bytes.data(), bytes.size());
  return value;
}

std::shared_ptr<ZqCryptoValueHeapBuffer> ZqCryptoValueHeapBuffer::GenerateRandom(size_t n) {
  auto value = std::make_shared<ZqCryptoValueHeapBuffer>(n);
  size_t filled = 0;
  while (filled < n) {
    const ssize_t count = getrandom(value->Value() + filled, n - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<size_t>(count);
  }
  return value;
}

std::shared_ptr<ZqCryptoValueHeapBuffer> ZqCryptoValueHeapBuffer::LoadFromFile(const std::filesystem::path& path) {
  constexpr int64_t kLimit = 10000000;
  std::unique_ptr<ZqFileIoStream> file;
  int64_t size = -1;
  try {
    file = std::make_unique<ZqFileIoStream>(path, ZqStream::Mode::Read);
    size = file->Length();
  } catch (const std::exception&) {
    size = -1;
  }
  if (size < 0 || size > kLimit) {
    // The same text when the file cannot be opened or measured at all.
    throw ZqException(size < 0 ? ZqErrorKind::Io : ZqErrorKind::InvalidInput,
                      "Trying to load crypto value larger that 10MB. This is most likely not intended, and maybe a "
                      "bug or DoS attack.");
  }
  auto value = std::make_shared<ZqCryptoValueHeapBuffer>(static_cast<size_t>(size));
  file->Read(value->Value(), size);
  return value;
}
