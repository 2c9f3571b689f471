#pragma once

#include <zqf/debug/ZqStackTrace.h>
#include <zqf/error/ZqErrorKind.h>

#include <stdexcept>
#include <string>

// The system's runtime error: a message, the kind of failure it reports and the stack trace
// captured when it was made. what() is the message exactly; callers that only read the text
// catch it as std::runtime_error.
class ZqException : public std::runtime_error {
 public:
  // Of kind Internal.
  explicit ZqException(const char* message);
  explicit ZqException(const std::string& message);
  ZqException(ZqErrorKind kind, const char* message);
  ZqException(ZqErrorKind kind, const std::string& message);

  ZqErrorKind GetKind() const { return kind_; }
  const ZqStackTrace& GetStackTrace() const { return stackTrace_; }

 private:
  ZqErrorKind kind_;
  ZqStackTrace stackTrace_;
};

// Throws ZqException with `message` as its text, unchanged, and the kind
// ZqErrorKindFromErrno(errnoValue). Pass errno as saved right after the failing call: building
// the message may change errno.
[[noreturn]] void ZqThrowErrno(int errnoValue, const std::string& message);
