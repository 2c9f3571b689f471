#pragma once

#include <zqf/api/formatters/MessageFormatter.h>

#include <functional>
#include <memory>
#include <string>

namespace Api {

// Hands a copy of every message to an observer as text: outgoing ones after the inner formatter
// has written them ({"type": "send", "message", ["targets"]}), incoming ones before it reads them
// (the context with "type" "receive" and "message"). The tap's exceptions pass out; it must be
// safe on every thread the formatter is used on.
class TappedMessageFormatter : public MessageFormatter {
 public:
  TappedMessageFormatter(const std::shared_ptr<MessageFormatter>& inner, std::function<void(ZqKeyValueList)> tap)
      : mInner(inner), mTap(std::move(tap)) {}

  std::string KeyValueListToString(const ZqKeyValueList& message, const ZqKeyValueList& context) override;
  ZqKeyValueList StringToKeyValueList(const std::string& text, const ZqKeyValueList& context) override;

 private:
  std::shared_ptr<MessageFormatter> mInner;
  std::function<void(ZqKeyValueList)> mTap;
};

}  // namespace Api
