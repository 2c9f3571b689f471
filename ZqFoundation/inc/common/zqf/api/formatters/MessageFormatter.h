#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <string>

namespace Api {

// A formatter of API messages that formatters may be stacked on: each passes a context list of
// side information about one message to the next ("compress": whether the input was gzip;
// "targets": where an output goes, as its caller puts it). Implementations hold no mutable
// state; any thread.
class MessageFormatter {
 public:
  virtual ~MessageFormatter() = default;
  // The text of an outgoing message.
  virtual std::string KeyValueListToString(const ZqKeyValueList& message, const ZqKeyValueList& context) = 0;
  // The message read from incoming text.
  virtual ZqKeyValueList StringToKeyValueList(const std::string& text, const ZqKeyValueList& context) = 0;
};

}  // namespace Api
