#pragma once

#include <zqf/network/wsclient/WebsocketClientMessage.h>

#include <string>
#include <utility>

// The frames of a recording server's command websocket: "<id>:<module>.<command>:<JSON body>",
// with "update" in place of the id for updates the server pushes. The module may hold dots (the
// command is what follows the last one); the body is a compact JSON object, empty or missing on
// input. A reply whose command ends with "Error" is an error response. Holds no state.
class ZqServerConnectionMessageFormat : public Websocket::WebsocketClientMessageFormat {
 public:
  // The message and its key: the id of a response or error response, the whole name
  // ("<module>.<command>") of an update. A text without a colon, an empty text and a body that
  // is no JSON object give MakeInvalidFormatResponse(); never throws.
  std::pair<Websocket::WebsocketClientMessage, std::string> ParseIncomingMessage(
      const std::string& text) const override;
  // "<id or update>:<module>.<command>:<compact JSON of the body>"; nothing is escaped.
  std::string BuildOutgoingMessage(const Websocket::WebsocketClientMessage& message,
                                   const std::string& id) const override;

  // An Unknown message with empty names and body, keyed "undefined".
  static std::pair<Websocket::WebsocketClientMessage, std::string> MakeInvalidFormatResponse();
};
