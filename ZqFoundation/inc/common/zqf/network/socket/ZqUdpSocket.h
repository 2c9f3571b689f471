#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

struct sockaddr;

// Failures of a ZqUdpSocket that callers tell apart by type; they carry no text of their own.
class ZqUdpSocketTimeoutException : public std::exception {};           // a wait outlasted the receive time-out
class ZqUdpSocketCanceledException : public std::exception {};          // Cancel() ended the wait
class ZqUdpSocketPermissionDeniedException : public std::exception {};  // a receive buffer size was refused
class ZqUdpSocketNoHostException : public std::exception {};            // the destination is unreachable

// A blocking UDP socket. The system socket is non-blocking underneath and every wait watches a
// cancel channel too, so Cancel() from another thread ends a pending wait at once, and every
// later one. One thread at a time sends and receives; any thread may Cancel. Close (or the
// destructor) only after the waiting thread has let go of the socket. Other failures are
// std::runtime_error or std::invalid_argument with the texts given below.
class ZqUdpSocket {
 public:
  // What Select waits for.
  enum class SelectMode { Write = 0, Read = 1 };
  // The IP type of service of sent datagrams: 0x10, 0x08, 0x04, 0x02; any other value 0.
  enum class IpServiceType { LowDelay = 0, Throughput = 1, Reliability = 2, MinCost = 3 };

  // IPv4 when ipv6 is false. Throws std::runtime_error when the system refuses the socket.
  explicit ZqUdpSocket(bool ipv6);
  ~ZqUdpSocket();
  ZqUdpSocket(const ZqUdpSocket&) = delete;
  ZqUdpSocket& operator=(const ZqUdpSocket&) = delete;

  // Releases the socket; later calls do nothing.
  void Close();
  // Ends the pending wait, and every later one, with ZqUdpSocketCanceledException.
  void Cancel();
  // Not closed and not cancelled.
  bool IsOpenAndActive() const;

  // Binds to all local addresses ("*" or "") or to one numeric address. Throws
  // std::runtime_error "ZqUdpSocket::Bind failed to bind <address>:<port>: <system text>".
  int Bind(int port);
  int Bind(const std::string& address, int port);
  // Sends to and receives from this peer only (Send, and Receive through recv); may be called
  // again. Throws std::runtime_error "ZqUdpSocket::Connect failed to connect to '<address>':
  // <system text>".
  int Connect(const std::string& address, int port);
  // Stores the destination without connecting.
  void SetRemoteAddress(const std::string& address, int port);
  // Parses a numeric address of the socket's family ("" and "*": the any-address) with the
  // port into `target` (room for 128 bytes). Throws std::invalid_argument
  // "ZqUdpSocket::SetAddress invalid address: <text>".
  void SetAddress(const std::string& address, int port, sockaddr* target, unsigned int* length) const;

  // Options; every failure is std::runtime_error "ZqUdpSocket::<Set|Get><Option> failed".
  void SetBroadcast(bool enabled);
  bool GetBroadcast() const;
  // SO_REUSEADDR and SO_REUSEPORT together.
  void SetReuseAddress(bool enabled);
  bool GetReuseAddress() const;
  // IP_TOS.
  int SetServiceType(IpServiceType type);
  // Milliseconds; 0 waits without limit. Waits for sending are bounded by the send time-out.
  // Also set as SO_RCVTIMEO / SO_SNDTIMEO, which the getters read back (the waits are the
  // socket's own: the system socket never blocks).
  void SetTimeoutRecieve(int milliseconds);
  void SetTimeoutSend(int milliseconds);
  long GetTimeoutRecieve() const;
  long GetTimeoutSend() const;
  // Kernel receive time stamps (nanoseconds) on every datagram.
  void SetTimeStamping(bool enabled);
  bool GetTimeStamping() const;
  // SO_RCVBUF; the system may grant another size than asked, which is returned. A refusal
  // throws ZqUdpSocketPermissionDeniedException.
  size_t SetReceiveBufferSize(size_t bytes);
  size_t GetReceiveBufferSize() const;
  // SO_SNDBUF; returns the size granted. Throws std::runtime_error
  // "ZqUdpSocket::SetSendBufferSize failed<system text>".
  size_t SetSendBufferSize(size_t bytes);
  size_t GetSendBufferSize() const;

  // IPv4 multicast on the interface of the given local address. IPv6 throws
  // std::runtime_error "IPv6 multi-cast not implemented"; a refusal
  // "ZqUdpSocket::JoinGroup  '<system text>".
  int JoinGroup(const std::string& group, const std::string& interfaceAddress);
  int LeaveGroup(const std::string& group, const std::string& interfaceAddress);
  // The outgoing interface of multicast datagrams.
  int SetInterface(const std::string& interfaceAddress);
  int SetLoopBack(bool enabled);
  bool GetLoopBack() const;

  // Waits until the socket can be written or read: writing bounded by the send time-out,
  // reading by the receive time-out. Throws ZqUdpSocketTimeoutException,
  // ZqUdpSocketCanceledException, std::runtime_error "ZqUdpSocket::Select call to wrapped
  // select() failed: <system text>".
  void Select(SelectMode mode);

  // Sends one datagram to a numeric address. An unreachable host throws
  // ZqUdpSocketNoHostException, a send that outlasts the send time-out
  // ZqUdpSocketTimeoutException, anything else std::runtime_error
  // "ZqUdpSocket::Write write failed: <system text>". A length of 0 sends nothing.
  void SendTo(const void* data, size_t length, const std::string& address, int port);
  // The same to the connected peer. Throws std::runtime_error "ZqUdpSocket::Send socket is not
  // connected" before Connect.
  void Send(const void* data, size_t length);

  // Waits for one datagram and copies at most length bytes of it (the rest is lost); returns
  // the bytes copied. On a connected socket the sender and the time stamp are left as they
  // were. Throws ZqUdpSocketTimeoutException, ZqUdpSocketCanceledException,
  // std::runtime_error "ZqUdpSocket::Receive socket is not bound" or
  // "ZqUdpSocket::Receive(): <system text>".
  size_t Receive(void* buffer, size_t length);

  // The kernel receive time of the last datagram, empty when it carried none. Throws
  // std::runtime_error "ZqUdpSocket::GetTimestampOfLastReceivedPackage timestamping not
  // enabled" without time stamping.
  std::optional<ZqTimestamp> GetTimestampOfLastReceivedPackage() const;
  // The sender of the last datagram received, or the last destination sent to, as dotted text.
  std::string GetRemoteAddress() const;
  int GetRemotePort() const;

  // The process-wide byte counts of all UDP sockets. They only grow. Any thread.
  static uint64_t GlobalReadByteCount();
  static uint64_t GlobalWriteByteCount();
  static void ReportBytesRead(uint64_t count);
  static void ReportBytesWritten(uint64_t count);

 private:
  struct State;
  void Wait(SelectMode mode, int64_t timeoutMicroseconds) const;
  void Transmit(const void* data, size_t length, bool toRemote);

  std::unique_ptr<State> mState;
};
