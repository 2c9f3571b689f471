/*
 * Translates between the text frames of the websocket and message structures, in both directions.
 * Incoming text has the shape prefix:module.command:body; the prefix decides whether it becomes an
 * update or an answer. Outgoing text is assembled in the same shape with a compact JSON body. Text
 * that lacks a colon or has an unreadable body yields a default message paired with "undefined"
 * instead of an exception.
 */
#include <core/serverclient/connection/ZqServerConnectionMessageFormat.h>

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <exception>

namespace {

using Message = Websocket::WebsocketClientMessage;

ZqKeyValueJsonStore JsonStore() { return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None); }

bool EndsWithError(const std::string& command) {
  static const std::string kError = "Error";
  return command.size() >= kError.size() && command.compare(command.size() - kError.size(), kError.size(), kError) == 0;
}

}  // namespace

std::pair<Message, std::string> ZqServerConnectionMessageFormat::MakeInvalidFormatResponse() {
  return {Message(), "undefined"};
}

std::pair<Message, std::string> ZqServerConnectionMessageFormat::ParseIncomingMessage(const std::string& text) const {
  const size_t first = text.find(':');
  if (text.empty() || first == std::string::npos) return MakeInvalidFormatResponse();
  const std::string prefix = text.substr(0, first);
  // Only the first two colons separate fields, so colons inside the JSON body survive:
  // 7:web.Start:{"a":1} splits into "7", "web.Start" and {"a":1}.
  const size_t second = text.find(':', first + 1);
  Message message;
  std::string name;
  if (second == std::string::npos) {
    name = text.substr(first + 1);
  } else {
    name = text.substr(first + 1, second - first - 1);
    const std::string body = text.substr(second + 1);
    if (!body.empty()) {
      // A body that is no JSON object is as unreadable as one that is no JSON at all.
      try {
        message.body = JsonStore().FromJson(body);
      } catch (const std::exception&) {
        return MakeInvalidFormatResponse();
      }
    }
  }
  // The last dot separates module from command: "a.b.Get" gives module "a.b" and command "Get".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    message.command = name;
  } else {
    message.module = name.substr(0, dot);
    message.command = name.substr(dot + 1);
  }
  // An update has no id, so it is returned under its full name; an answer is returned under its
  // prefix, the id of the command it answers.
  if (prefix == "update") {
    message.type = Message::Update;
    return {message, name};
  }
  message.type = EndsWithError(message.command) ? Message::ErrorResponse : Message::Response;
  return {message, prefix};
}

std::string ZqServerConnectionMessageFormat::BuildOutgoingMessage(const Message& message, const std::string& id) const {
  const std::string prefix = message.type == Message::Update ? "update" : id;
  return prefix + ":" + message.module + "." + message.command + ":" + JsonStore().ToJson(message.body);
}
