#pragma once

#include <exception>
#include <string>

// A JSON document could not be read as a value.
class ZqJsonParseError : public std::exception {
 public:
  explicit ZqJsonParseError(std::string message) : mMessage(std::move(message)) {}
  const char* what() const noexcept override { return mMessage.c_str(); }

 private:
  std::string mMessage;
};
