#pragma once

#include <stdexcept>
#include <string>

// A failure of an HTTP server or connection (a port that cannot be served, for one); what()
// is the message as given.
class HttpConnectionException : public std::runtime_error {
 public:
  explicit HttpConnectionException(const std::string& message) : std::runtime_error(message) {}
};
