#pragma once

#include <exception>
#include <string>
#include <utility>

// What a ring read of the USB array streams throws when the ring cannot give the bytes asked
// for: "Timeout" when none came in time, "Cancel" when the wait ended without them (a writer's
// too small a piece, or the stream's teardown). The packet readers take it as a loss of
// synchronisation; it never leaves the streams.
class ZqUsbDataReadException : public std::exception {
 public:
  explicit ZqUsbDataReadException(std::string message) : mMessage(std::move(message)) {}
  const char* what() const noexcept override { return mMessage.c_str(); }

 private:
  std::string mMessage;
};
