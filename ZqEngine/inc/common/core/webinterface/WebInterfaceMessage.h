#pragma once

#include <string>
#include <string_view>

// One message of a web-interface command channel: "<id>:<uri>:<arguments>", the arguments being
// JSON text that may hold further colons. The URI is "<name>.<command>", split at its last dot (a
// URI without a dot is both name and command). A message with one colon has empty arguments; one
// without a colon is id and URI at once. Replies use the request's id.
struct WebInterfaceMessage {
  std::string id;
  std::string uri;
  std::string arguments;
  std::string name;
  std::string command;

  static WebInterfaceMessage Parse(std::string_view text);
  static std::string Format(const std::string& id, const std::string& uri, const std::string& arguments);
};
