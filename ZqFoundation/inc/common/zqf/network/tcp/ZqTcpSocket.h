#pragma once

#include <zqf/network/tcp/ITcpSocket.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

struct sockaddr;

// A TCP client connection to a numeric address, with bounded waits and a cancel that wakes
// them from another thread. Reads are buffered: bytes beyond a line that ReadLine returned stay
// for the next Read. Writes never raise SIGPIPE.
//
// Errors: wrong-state calls, option and address failures are std::runtime_error (ZqException)
// or std::invalid_argument with the texts given below; failures of the connection are the
// ZqTcpConnectionException kinds: cancelled ("Socket cancelled on call to select" from a wait),
// closed (the peer closed, the socket was closed, a transfer failed) and timed out ("Select
// timed out"), each text followed by its kind's suffix.
//
// Threads: one thread reads while one other writes; Cancel, Close, IsClosed and IsCancelled may
// come from any thread at any time. The descriptor is released by the destructor only, which
// first waits until every Select has left, so a close never lets a waiting read touch a reused
// descriptor.
class ZqTcpSocket : public ITcpSocket {
 public:
  // The longest line ReadLine accepts, line end included.
  static constexpr std::size_t kMaxLineLength = 16384;

  // What Select waits for: readable (bounded by the receive time-out), writable (send
  // time-out), or either, as while a connection is being established (receive time-out).
  enum class SelectMode { Read = 0, Write = 1, ReadOrWrite = 2 };

  // A socket of the IPv6 family when `ipv6`, else IPv4. Throws ZqException when the system
  // has no socket to give.
  explicit ZqTcpSocket(bool ipv6);
  // Cancels and closes, then waits until no Select runs.
  ~ZqTcpSocket() override;
  ZqTcpSocket(const ZqTcpSocket&) = delete;
  ZqTcpSocket& operator=(const ZqTcpSocket&) = delete;

  // Options. The setters return the result of setsockopt and never throw; the getters read the
  // option back and throw std::runtime_error "ZqTcpSocket::GetReuseAddress failed",
  // "ZqTcpSocket::GetTimeout failed", "ZqTcpSocket::Get<Receive|Send>BufferSize failed".
  int SetReuseAddress(bool reuse);
  bool GetReuseAddress() const;
  // Bound of each wait to connect, in milliseconds (0: no bound); also set as SO_SNDTIMEO.
  int SetTimeoutSnd(int milliseconds) override;
  // Bound of each wait for incoming bytes, in milliseconds (0: no bound); also SO_RCVTIMEO.
  int SetTimeoutRcv(int milliseconds) override;
  // The SO_SNDTIMEO / SO_RCVTIMEO option in milliseconds.
  long GetTimeoutSnd() const;
  long GetTimeoutRcv() const;
  // Every write is sent without SIGPIPE already; returns 0.
  int SetNoSigPipe() override;
  // Sends small writes at once instead of gathering them (TCP_NODELAY).
  int SetNoDelay(bool noDelay);
  // Asks for a buffer size and returns the size the system granted. Throws std::runtime_error
  // "ZqTcpSocket::Set<Receive|Send>BufferSize failed" when refused.
  long SetReceiveBufferSize(std::size_t bytes);
  long GetReceiveBufferSize() const;
  long SetSendBufferSize(std::size_t bytes);
  long GetSendBufferSize() const;

  // Parses a numeric address of the socket's family ("" and "*": the any-address) with the port
  // into `target` (room for 128 bytes) and sets `length`. Names are not resolved. Throws
  // std::invalid_argument "ZqTcpSocket::SetAddress invalid address: <text>".
  void SetAddress(const std::string& address, int port, sockaddr* target, unsigned int* length) const;
  // Stores the peer's address for Connect().
  void SetRemoteAddress(std::string address, int port);
  // Connects to a numeric address within the receive time-out; returns 0. A socket already
  // connected throws "ZqTcpSocket::Connect: socket is already connected"; a connection refused
  // at once "ZqTcpSocket::Connect failed to connect to '<address>:<port>': <reason>", one that
  // fails while being established "ZqTcpSocket::Connect failed in async connect to
  // '<address>:<port>': <reason>"; a wait that outlasts the time-out the wait's
  // ZqTcpConnectionTimeoutException ("Select timed out, ...").
  int Connect(std::string address, int port) override;
  // Connects to the address stored by SetRemoteAddress; otherwise as above.
  int Connect();
  // The pending error of a connection being established (SO_ERROR), or the error number when
  // it cannot be read; 0 when established.
  int AsyncConnectionEstablishedStatus() const;
  // Binds to a local numeric address ("*" or ""), returns 0. Throws std::runtime_error
  // "ZqTcpSocket::Bind failed to bind <address>:<port>: <reason>".
  int Bind(int port);
  int Bind(std::string address, int port);
  // listen() with a backlog of 10; returns its result (the socket accepts no connection
  // itself). Throws std::runtime_error "ZqTcpSocket::Listen() listen failed".
  int Listen();

  // The peer's address as numeric text, its port, and both as "<address>:<port>".
  std::string GetRemoteAddress() override;
  int GetRemotePort() const;
  std::string GetAddressAndPort() const;

  // Waits until the socket is ready for `mode`. Throws ZqTcpConnectionCancelledException after
  // a cancel, ZqTcpConnectionClosedException on a closed socket or a connection the system
  // reports broken (only ReadOrWrite returns then, for the caller to read the pending error),
  // ZqTcpConnectionTimeoutException "Select timed out", std::runtime_error
  // "ZqTcpSocket::Select invalid mode".
  void Select(SelectMode mode);

  // Reads `count` bytes, waiting up to the receive timeout for each arrival; returns the count
  // read. A wait that times out throws ZqTcpConnectionTimeoutException "Select timed out",
  // unless bytes were read already (they are returned). The peer closing throws
  // ZqTcpConnectionClosedException "ZqTcpSocket::Read connection taken down on other end"; a
  // read error "ZqTcpSocket::Read(): <reason>"; a cancel ZqTcpConnectionCancelledException; a
  // socket neither bound nor connected (or closed) ZqException "ZqTcpSocket::Receive socket is
  // not bound or connected". A socket only bound, and a count of 0, return 0.
  std::size_t Read(void* buffer, std::size_t count) override;
  // The next line without its line feed and without a carriage return before it; errors as for
  // Read (a timeout throws even after part of the line came). A line longer than
  // kMaxLineLength throws ZqException (InvalidInput) "ZqTcpSocket::ReadLine line too long" and
  // drops the bytes received so far, so that the next ReadLine goes on after them.
  std::string ReadLine() override;
  // Writes up to `length` bytes, at most 8192 per system call, each after a wait; returns the
  // count written, fewer only when a wait timed out after some were written. Throws
  // std::runtime_error "ZqTcpSocket::Write socket is not connected";
  // ZqTcpConnectionClosedException "ZqTcpSocket::Write write failed: <reason>" (a peer that
  // closed, never SIGPIPE); the wait's exceptions.
  std::size_t Write(const void* data, std::size_t length) override;
  // Writes every byte; a failure throws ZqException "ZqTcpSocket::WriteLoop failed: <reason>",
  // a send timeout ZqTcpConnectionTimeoutException, a cancel ZqTcpConnectionCancelledException.
  void WriteLoop(const void* data, std::size_t size) override;

  // Wakes every wait, now and later, with ZqTcpConnectionCancelledException. Any thread.
  void Cancel() override;
  // Shuts the connection down; later reads and writes fail as on a socket not connected. Any
  // thread.
  void Close() override;
  bool IsClosed() override;
  bool IsCancelled();

 private:
  // Select with an explicit bound (milliseconds, 0: none).
  void Wait(SelectMode mode, int timeoutMs);
  // Receives what has arrived, up to `count` bytes, waiting (the read time-out) while nothing
  // has; 0 when the wait timed out and `partialRead`. Throws as Read.
  std::size_t Receive(void* target, std::size_t count, bool partialRead);
  // Adds what one receive of at most `chunk` bytes gives to the read buffer; throws as Read.
  void Fill(bool partialRead, std::size_t chunk);
  long GetTimeout(int option) const;
  long GetBufferSize(int option, const char* failure) const;
  long SetBufferSize(int option, std::size_t bytes, const char* failure, const char* readFailure);

  const bool mIpv6;
  int mFd = -1;
  int mCancelSignal = -1;  // Cancel writes here
  int mCancelWait = -1;    // every wait watches this end
  std::atomic<bool> mCancelled{false};
  std::atomic<bool> mClosed{false};
  std::mutex mStateMutex;          // orders Cancel and Close
  std::shared_mutex mSelectGuard;  // held shared by every Select, exclusively by the destructor
  bool mConnected = false;
  bool mBound = false;
  int mTimeoutSndMs = 0;
  int mTimeoutRcvMs = 0;
  // The receive bound the socket option holds, once set: setting it again costs no call.
  std::optional<int> mAppliedTimeoutRcvMs;
  alignas(16) unsigned char mRemoteAddress[128] = {};
  unsigned int mRemoteLength = 0;
  alignas(16) unsigned char mLocalAddress[128] = {};
  unsigned int mLocalLength = 0;
  std::vector<char> mBuffer;  // received, not yet handed out: [mBufferStart, end)
  std::size_t mBufferStart = 0;
};
