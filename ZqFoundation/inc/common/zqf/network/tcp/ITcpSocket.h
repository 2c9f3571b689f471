#pragma once

#include <zqf/network/tcp/ZqTcpConnectionException.h>

#include <cstddef>
#include <string>

// What a TCP socket and a server's connection have in common: blocking transfers that another
// thread can end. Failures of the connection are the ZqTcpConnectionException kinds.
class ITcpSocketOrConnection {
 public:
  virtual ~ITcpSocketOrConnection() = default;

  // Writes up to `length` bytes; returns the count written (fewer only when a wait timed out
  // after some were written).
  virtual std::size_t Write(const void* data, std::size_t length) = 0;
  // Reads up to `length` bytes; returns the count read (fewer only when a wait timed out after
  // some arrived).
  virtual std::size_t Read(void* buffer, std::size_t length) = 0;
  virtual bool IsClosed() = 0;
  // Shuts the connection down; later transfers fail. Any thread.
  virtual void Close() = 0;
  // Ends every wait, now and later, with ZqTcpConnectionCancelledException. Any thread.
  virtual void Cancel() = 0;
};

// A blocking TCP client socket (ZqTcpSocket; fakes in tests). The websocket client and the GET
// command queue hold it by this interface.
class ITcpSocket : public ITcpSocketOrConnection {
 public:
  // Connects to a numeric address; returns 0.
  virtual int Connect(std::string address, int port) = 0;
  // Writes every byte.
  virtual void WriteLoop(const void* data, std::size_t length) = 0;
  // The next line without its line end.
  virtual std::string ReadLine() = 0;
  // Bound of each wait to send, and to receive, in milliseconds (0: no bound). Return the
  // result of setting the socket option.
  virtual int SetTimeoutSnd(int milliseconds) = 0;
  virtual int SetTimeoutRcv(int milliseconds) = 0;
  // A write to a connection the peer has closed fails with an error instead of raising
  // SIGPIPE.
  virtual int SetNoSigPipe() = 0;
  // The peer's numeric address.
  virtual std::string GetRemoteAddress() = 0;
};
