#pragma once

#include <zqf/error/ZqException.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

// A failure of the connection itself: the peer closed it, a wait timed out or the socket was
// cancelled. Readers of endless streams end their read on these and throw on anything else.
class ZqTcpConnectionException : public ZqException {
 public:
  using ZqException::ZqException;
};
// No byte arrived within the receive timeout: "Select timed out".
class ZqTcpConnectionTimeoutException : public ZqTcpConnectionException {
 public:
  explicit ZqTcpConnectionTimeoutException(const std::string& message)
      : ZqTcpConnectionException(ZqErrorKind::Unavailable, message) {}
};
// The peer closed the connection, or a read failed.
class ZqTcpConnectionClosedException : public ZqTcpConnectionException {
 public:
  explicit ZqTcpConnectionClosedException(const std::string& message)
      : ZqTcpConnectionException(ZqErrorKind::Io, message) {}
};
// Cancel was called.
class ZqTcpConnectionCancelledException : public ZqTcpConnectionException {
 public:
  explicit ZqTcpConnectionCancelledException(const std::string& message)
      : ZqTcpConnectionException(ZqErrorKind::Unavailable, message) {}
};

// A TCP client connection to a numeric address, with bounded waits and a cancel that wakes
// them from another thread. Reads are buffered: bytes beyond a line that ReadLine returned stay
// for the next Read.
//
// Threads: one thread connects, reads and writes; Cancel and Close may come from any other
// thread while it waits. The descriptor is released by the destructor only, so a close never
// lets a waiting read touch a reused descriptor.
class ZqTcpSocket {
 public:
  // The longest line ReadLine accepts, line end included.
  static constexpr std::size_t kMaxLineLength = 16384;

  // A socket of the IPv6 family when `ipv6`, else IPv4. Throws ZqException when the system
  // has no socket to give.
  explicit ZqTcpSocket(bool ipv6);
  // Cancels and closes.
  ~ZqTcpSocket();
  ZqTcpSocket(const ZqTcpSocket&) = delete;
  ZqTcpSocket& operator=(const ZqTcpSocket&) = delete;

  void SetReuseAddress(bool reuse);
  // Bound of each wait to connect or send, in milliseconds (0: no bound).
  void SetTimeoutSnd(int milliseconds);
  // Bound of each wait for incoming bytes, in milliseconds (0: no bound).
  void SetTimeoutRcv(int milliseconds);

  // Connects within the send timeout. A text that is no address of the socket's family throws
  // ZqException "ZqTcpSocket::SetAddress error parsing address '<address>'"; a socket already
  // connected "ZqTcpSocket::Connect: socket is already connected"; other failures
  // "ZqTcpSocket::Connect failed: <reason>".
  void Connect(const std::string& address, int port);

  // Reads `count` bytes, waiting up to the receive timeout for each arrival; returns the count
  // read. A wait that times out throws ZqTcpConnectionTimeoutException "Select timed out",
  // unless bytes were read already (they are returned). The peer closing throws
  // ZqTcpConnectionClosedException "ZqTcpSocket::Read connection taken down on other end"; a
  // read error "ZqTcpSocket::Read(): <reason>"; a cancel ZqTcpConnectionCancelledException; a
  // socket never connected (or closed) ZqException "ZqTcpSocket::Receive socket is not bound or
  // connected".
  std::size_t Read(void* buffer, std::size_t count);
  // The next line without its line feed and without a carriage return before it; errors as for
  // Read (a timeout throws even after part of the line came). A line longer than
  // kMaxLineLength throws ZqException (InvalidInput) "ZqTcpSocket::ReadLine line too long" and
  // drops the bytes received so far, so that the next ReadLine goes on after them.
  std::string ReadLine();
  // Writes every byte; a failure throws ZqException "ZqTcpSocket::WriteLoop failed: <reason>",
  // a send timeout ZqTcpConnectionTimeoutException, a cancel ZqTcpConnectionCancelledException.
  void WriteLoop(const void* data, std::size_t size);

  // Wakes every wait, now and later, with ZqTcpConnectionCancelledException. Any thread.
  void Cancel();
  // Shuts the connection down; later reads and writes fail as on a socket not connected. Any
  // thread.
  void Close();

 private:
  enum class Wait { Read, Write };
  // Waits until the descriptor is ready or the bound passes (false); throws when cancelled.
  bool WaitFor(Wait what, int milliseconds);
  // Fills the read buffer with what one receive gives; throws as Read.
  void Fill(bool partialRead);

  const bool mIpv6;
  int mFd = -1;
  int mCancelPipe[2] = {-1, -1};
  std::atomic<bool> mCancelled{false};
  std::atomic<bool> mClosed{false};
  bool mConnected = false;
  int mTimeoutSndMs = 0;
  int mTimeoutRcvMs = 0;
  std::vector<char> mBuffer;  // received, not yet handed out: [mBufferStart, end)
  std::size_t mBufferStart = 0;
};
