#pragma once

#include <exception>
#include <string>

// The base of the stores' exceptions that carry nothing but their message text.
class ZqMessageError : public std::exception {
 public:
  explicit ZqMessageError(std::string message) : mMessage(std::move(message)) {}
  const char* what() const noexcept override { return mMessage.c_str(); }

 private:
  std::string mMessage;
};
