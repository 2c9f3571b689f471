#pragma once

#include <zqf/crypto/ZqCryptoValue.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A crypto value of any size on the heap; new bytes are zero.
class ZqCryptoValueHeapBuffer : public ZqCryptoValue {
 public:
  explicit ZqCryptoValueHeapBuffer(size_t size);

  uint8_t* Value() override { return mBytes.data(); }
  const uint8_t* Value() const override { return mBytes.data(); }
  uint64_t Size() const override { return mBytes.size(); }
  // Keeps the first bytes, zero-fills new ones; may move the storage.
  void Resize(size_t size);

  // Byte i from characters 2i and 2i+1 (either case); a trailing odd character is ignored and a
  // pair that does not begin with a hexadecimal digit gives 0.
  static std::shared_ptr<ZqCryptoValueHeapBuffer> FromHex(const std::string& text);
  // Throws as ZqCryptoUtils::Base64DecodeToString does.
  static std::shared_ptr<ZqCryptoValueHeapBuffer> FromBase64(const std::string& text);
  // n bytes from the operating system's cryptographically secure source.
  static std::shared_ptr<ZqCryptoValueHeapBuffer> GenerateRandom(size_t n);
  // The whole file, at most 10,000,000 bytes; std::runtime_error for larger or unreadable files.
  static std::shared_ptr<ZqCryptoValueHeapBuffer> LoadFromFile(const std::filesystem::path& path);

 private:
  std::vector<uint8_t> mBytes;
};
