#pragma once

#include <stdexcept>
#include <string>

// What a command handler throws for a command name it does not know; the text is
// "Unknown command: " followed by the name.
class ZqUnknownCommandError : public std::invalid_argument {
 public:
  explicit ZqUnknownCommandError(const std::string& command) : std::invalid_argument("Unknown command: " + command) {}
};
