#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <string>

class ZqDataBlock;

namespace Api {

// Turns the messages of an API session into websocket frames and back. Stateless; any thread.
template <typename T>
class DataMessageFormatter;

// Messages as compact JSON text, keys in the list's order, numbers within 1e-10 of an integer
// written as integers.
template <>
class DataMessageFormatter<ZqKeyValueList> {
 public:
  // The JSON writer's error passes (a number that is not finite, text that is not UTF-8).
  std::string Format(const ZqKeyValueList& message) const;
  // Throws std::runtime_error "Unable to parse json message" for text that is not one JSON
  // object.
  ZqKeyValueList Parse(const std::string& text) const;
  // The same for the text of a block up to its first zero byte (as a websocket message's text
  // reads), read where it lies.
  ZqKeyValueList Parse(const std::shared_ptr<const ZqDataBlock>& text) const;
};

// Text passed through unchanged; sent as binary frames.
template <>
class DataMessageFormatter<std::string> {
 public:
  // A new block holding the text's bytes.
  std::shared_ptr<const ZqDataBlock> Format(const std::string& message) const;
  std::string Parse(const std::shared_ptr<const ZqDataBlock>& block) const;
  std::string Parse(const std::string& text) const { return text; }
};

}  // namespace Api
