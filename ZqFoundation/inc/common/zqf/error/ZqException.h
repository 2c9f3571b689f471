#pragma once

#include <zqf/debug/ZqStackTrace.h>

#include <stdexcept>
#include <string>

// The system's runtime error: a message plus the stack trace captured when it was made.
class ZqException : public std::runtime_error {
 public:
  explicit ZqException(const char* message);
  explicit ZqException(const std::string& message);

  const ZqStackTrace& GetStackTrace() const { return stackTrace_; }

 private:
  ZqStackTrace stackTrace_;
};
