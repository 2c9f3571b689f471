#pragma once

#include <zqf/api/formatters/MessageFormatter.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Api {

// Accepts gzip-compressed input (RFC 1952) beside plain text: the inner formatter reads the
// inflated text, with "compress" set in its context to whether the input was compressed.
// Outgoing messages are the inner formatter's text unchanged.
class CompressedMessageFormatter : public MessageFormatter {
 public:
  // Inflated input stops at the largest websocket message.
  static constexpr std::size_t kMaxDecompressedBytes = 30000000;

  explicit CompressedMessageFormatter(const std::shared_ptr<MessageFormatter>& inner) : mInner(inner) {}

  std::string KeyValueListToString(const ZqKeyValueList& message, const ZqKeyValueList& context) override;
  ZqKeyValueList StringToKeyValueList(const std::string& text, const ZqKeyValueList& context) override;

  // At least two bytes, the first 0x1F and 0x8B.
  static bool IsGzipCompressed(const std::string& text);
  // One gzip member: zlib's default level, window bits 15, memory level 8, no name, time 0.
  // Throws std::runtime_error "CompressedMessageFormatter::Compress: Failed to compress message."
  static std::string Compress(const std::string& text);
  // Every member's bytes. Throws std::runtime_error "CompressedMessageFormatter::Decompress:
  // Failed to decompress message." for data that is not gzip, and "CompressedMessageFormatter::
  // Decompress: Decompressed message larger than 30000000 bytes." beyond kMaxDecompressedBytes.
  static std::string Decompress(const std::string& text);

 private:
  std::shared_ptr<MessageFormatter> mInner;
};

}  // namespace Api
