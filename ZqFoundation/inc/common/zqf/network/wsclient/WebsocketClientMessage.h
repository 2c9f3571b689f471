#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <string>
#include <utility>

namespace Websocket {

// One message of a command channel over a websocket.
struct WebsocketClientMessage {
  enum Type : int32_t {
    Unknown = 0,  // a text the format could not parse
    Command = 1,  // a request from the peer
    Response = 2,
    Update = 3,  // pushed for a subscription
    ErrorResponse = 4,
  };

  Type type = Unknown;
  std::string module;
  std::string command;
  ZqKeyValueList body;
};

// The text form of a command channel's messages. Any thread.
class WebsocketClientMessageFormat {
 public:
  virtual ~WebsocketClientMessageFormat() = default;
  // The message and its key: the message id of responses, error responses and commands, the
  // subscription name of updates. Never throws: a text it cannot read is an Unknown message.
  virtual std::pair<WebsocketClientMessage, std::string> ParseIncomingMessage(const std::string& text) const = 0;
  virtual std::string BuildOutgoingMessage(const WebsocketClientMessage& message, const std::string& id) const = 0;
};

}  // namespace Websocket
