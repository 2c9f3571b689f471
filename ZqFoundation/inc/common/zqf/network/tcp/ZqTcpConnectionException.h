#pragma once

#include <zqf/error/ZqException.h>

#include <string>

// A failure of the connection itself: the peer closed it, a wait timed out or the socket was
// cancelled. Readers of endless streams end their read on these and throw on anything else.
// Raised by the TCP socket, the websocket clients and the server's connections.
class ZqTcpConnectionException : public ZqException {
 public:
  using ZqException::ZqException;
};
// Each kind's text is the thrower's message followed by the kind's suffix.
// No byte arrived (or none could be sent) within the time-out: "Select timed out, ...".
class ZqTcpConnectionTimeoutException : public ZqTcpConnectionException {
 public:
  static constexpr const char* kSuffix = ", ZqTcpConnectionTimeoutException: connection timed out";
  explicit ZqTcpConnectionTimeoutException(const std::string& message)
      : ZqTcpConnectionException(ZqErrorKind::Unavailable, message + kSuffix) {}
};
// The peer closed the connection, the socket was closed, or a read or write failed.
class ZqTcpConnectionClosedException : public ZqTcpConnectionException {
 public:
  static constexpr const char* kSuffix = ", ZqTcpConnectionClosedException: connection is closed";
  explicit ZqTcpConnectionClosedException(const std::string& message)
      : ZqTcpConnectionException(ZqErrorKind::Io, message + kSuffix) {}
};
// Cancel was called.
class ZqTcpConnectionCancelledException : public ZqTcpConnectionException {
 public:
  static constexpr const char* kSuffix = ", ZqTcpConnectionCancelledException: connection cancelled";
  explicit ZqTcpConnectionCancelledException(const std::string& message)
      : ZqTcpConnectionException(ZqErrorKind::Unavailable, message + kSuffix) {}
};
