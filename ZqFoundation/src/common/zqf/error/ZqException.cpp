/*
 * Builds exceptions that carry an error kind beside their message: constructors without a kind use
 * Internal, and ZqThrowErrno derives the kind from an errno value and always throws.
 */
#include <zqf/error/ZqException.h>

ZqException::ZqException(const char* message) : ZqException(ZqErrorKind::Internal, message) {}

ZqException::ZqException(const std::string& message) : ZqException(ZqErrorKind::Internal, message) {}

ZqException::ZqException(ZqErrorKind kind, const char* message) : std::runtime_error(message), kind_(kind) {}

ZqException::ZqException(ZqErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

void ZqThrowErrno(int errnoValue, const std::string& message) {
  throw ZqException(ZqErrorKindFromErrno(errnoValue), message);
}
