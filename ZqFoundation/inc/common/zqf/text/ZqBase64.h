#pragma once

#include <cstddef>
#include <memory>
#include <string>

class ZqDataBlock;

// Standard Base64 with "=" padding and no line breaks. Every operation may run on any thread.
class ZqBase64 {
 public:
  static std::string Encode(const void* data, size_t size);
  static std::string Encode(std::shared_ptr<const ZqDataBlock> block);
  // Throws ZqException (InvalidInput) for a length that is not a multiple of 4 or text that does
  // not decode to the expected number of bytes.
  static std::unique_ptr<ZqDataBlock> DecodeToDataBlock(const std::string& text);
  static std::string DecodeToString(const std::string& text);
  // Shape only: non-empty, a multiple of 4 long, no blank, tab, carriage return or line feed.
  static bool IsEncoded(const std::string& text);
};
