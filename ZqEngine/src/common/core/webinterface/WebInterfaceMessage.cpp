#include <core/webinterface/WebInterfaceMessage.h>

WebInterfaceMessage WebInterfaceMessage::Parse(std::string_view text) {
  WebInterfaceMessage message;
  const size_t first = text.find(':');
  if (first == std::string_view::npos) {
    message.id = message.uri = std::string(text);
  } else {
    message.id = std::string(text.substr(0, first));
    const size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) {
      message.uri = std::string(text.substr(first + 1));
    } else {
      message.uri = std::string(text.substr(first + 1, second - first - 1));
      message.arguments = std::string(text.substr(second + 1));
    }
  }
  const size_t dot = message.uri.rfind('.');
  if (dot == std::string::npos) {
    message.name = message.command = message.uri;
  } else {
    message.name = message.uri.substr(0, dot);
    message.command = message.uri.substr(dot + 1);
  }
  return message;
}

std::string WebInterfaceMessage::Format(const std::string& id, const std::string& uri, const std::string& arguments) {
  return id + ":" + uri + ":" + arguments;
}
