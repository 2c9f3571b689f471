/*
 * Gives a non-blocking UDP socket blocking calls that can time out and be cancelled. Transmit and
 * Receive loop around a system call and Wait, which polls the socket together with one end of a
 * Unix socket pair; Cancel writes to the other end and so wakes a waiting thread. Send needs an
 * earlier Connect and Receive an earlier Bind. The remote address in State is shared:
 * SetRemoteAddress, Connect and SendTo set it, and Receive on an unconnected socket replaces it
 * with the sender.
 */
#include <zqf/network/socket/ZqUdpSocket.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace {

// Totals over the sockets of the whole process, hence atomic: sockets in different threads add to
// them.
std::atomic<uint64_t> gReadByteCount{0};
std::atomic<uint64_t> gWriteByteCount{0};

std::string SystemText(int error) { return std::strerror(error); }

}  // namespace

// The descriptors, settings and last peer of one socket. Only `cancelled` is atomic, so that
// Cancel can set it while another thread is receiving; the other fields have no lock.
struct ZqUdpSocket::State {
  int family = AF_INET;
  int fd = -1;
  int cancelSignal = -1;  // Cancel writes here
  int cancelWait = -1;    // every wait watches this end
  bool bound = false;
  bool connected = false;
  bool closed = false;
  std::atomic<bool> cancelled{false};
  // Zero means to wait without limit, for both timeouts.
  int64_t receiveTimeoutMicroseconds = 0;
  int64_t sendTimeoutMicroseconds = 0;
  // The family stays 0 until an address is set or a datagram arrives; GetRemoteAddress then gives
  // an empty text and GetRemotePort 0.
  sockaddr_storage remote{};
  socklen_t remoteLength = 0;
  // Mirrors the kernel option, so that Receive knows without a system call whether to look for a
  // stamp.
  bool timeStamping = false;
  std::optional<ZqTimestamp> lastTimestamp;

  // Takes numeric addresses of the socket's own family; host names are not looked up. An empty
  // text or "*" stands for the any-address.
  void SetAddress(const std::string& text, int port, sockaddr_storage* target, socklen_t* length) const {
    // Clears what an earlier address left behind, and zeroes the IPv6 flow and scope fields, which
    // are not set below.
    std::memset(target, 0, sizeof(*target));
    if (family == AF_INET) {
      auto* address = reinterpret_cast<sockaddr_in*>(target);
      address->sin_family = AF_INET;
      address->sin_port = htons(static_cast<uint16_t>(port));
      *length = sizeof(sockaddr_in);
      if (text.empty() || text == "*") {
        address->sin_addr.s_addr = htonl(INADDR_ANY);
        return;
      }
      Parse(text, &address->sin_addr);
    } else {
      auto* address = reinterpret_cast<sockaddr_in6*>(target);
      address->sin6_family = AF_INET6;
      address->sin6_port = htons(static_cast<uint16_t>(port));
      *length = sizeof(sockaddr_in6);
      if (text.empty() || text == "*") {
        address->sin6_addr = in6addr_any;
        return;
      }
      Parse(text, &address->sin6_addr);
    }
  }

  void Parse(const std::string& text, void* target) const {
    // inet_pton returns 0 when the text is not an address of this family, as for "localhost" or an
    // IPv6 text on an IPv4 socket, and -1 with errno set when the family itself is unsupported.
    const int result = inet_pton(family, text.c_str(), target);
    if (result == 0) throw std::invalid_argument("ZqUdpSocket::SetAddress invalid address: " + text);
    if (result < 0) {
      // Copied before the message is built, because the string work and strerror may change errno.
      // The other error paths do the same.
      const int error = errno;
      throw std::invalid_argument("ZqUdpSocket::SetAddress error parsing address '" + text + "': " + SystemText(error));
    }
  }

  void SetOption(int level, int name, int value, const char* failure) const {
    if (setsockopt(fd, level, name, &value, sizeof(value)) != 0) throw std::runtime_error(failure);
  }

  bool GetOption(int level, int name, const char* failure) const {
    int value = 0;
    socklen_t length = sizeof(value);
    // The kernel writes back the length it filled in; anything but a 4-byte int is refused.
    if (getsockopt(fd, level, name, &value, &length) != 0 || length != 4) throw std::runtime_error(failure);
    return value != 0;
  }

  long GetTimeout(int name) const {
    timeval value{};
    socklen_t length = sizeof(value);
    // Expects a timeval of two 8-byte fields. 2 s and 500000 us come out as 2500 ms.
    if (getsockopt(fd, SOL_SOCKET, name, &value, &length) != 0 || length != 16) {
      throw std::runtime_error("ZqUdpSocket::GetTimeout failed");
    }
    return static_cast<long>(value.tv_sec) * 1000 + static_cast<long>(value.tv_usec) / 1000;
  }

  void SetTimeoutOption(int name, int64_t microseconds) const {
    // 1500000 us becomes 1 s and 500000 us. As the descriptor is non-blocking, this option does
    // not limit the waits, which use the copies in State; it is what GetTimeoutRecieve and
    // GetTimeoutSend read back.
    timeval value{static_cast<time_t>(microseconds / 1000000), static_cast<suseconds_t>(microseconds % 1000000)};
    setsockopt(fd, SOL_SOCKET, name, &value, sizeof(value));
  }

  size_t GetBufferSize(int name, const char* failure) const {
    int value = 0;
    socklen_t length = sizeof(value);
    if (getsockopt(fd, SOL_SOCKET, name, &value, &length) != 0) {
      const int error = errno;
      throw std::runtime_error(failure + SystemText(error));
    }
    return static_cast<size_t>(value);
  }
};

ZqUdpSocket::ZqUdpSocket(bool ipv6) : mState(std::make_unique<State>()) {
  State& s = *mState;
  s.family = ipv6 ? AF_INET6 : AF_INET;
  s.fd = socket(s.family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s.fd < 0) {
    const int error = errno;
    throw std::runtime_error("ZqUdpSocket::ZqUdpSocket failed to create socket '" + SystemText(error));
  }
  // Receive tries the socket before it waits. A blocking descriptor would hold it inside that
  // call, where neither the timeout in State nor Cancel could end it.
  if (fcntl(s.fd, F_SETFL, O_NONBLOCK) != 0) {
    const int error = errno;
    // The destructor does not run for an object whose constructor throws, so what is open must be
    // closed here by hand.
    close(s.fd);
    throw std::runtime_error("ZqUdpSocket::ZqUdpSocket Setting wrapped bsd-socket to non-blocking failed '" +
                             SystemText(error));
  }
  int pair[2];
  // Gives Cancel something that poll can watch: a byte written to one end makes the other
  // readable.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    const int error = errno;
    close(s.fd);
    throw std::runtime_error("ZqUdpSocket::ZqUdpSocket failed to make cancel unix-socket pair '" + SystemText(error));
  }
  s.cancelSignal = pair[0];
  s.cancelWait = pair[1];
}

ZqUdpSocket::~ZqUdpSocket() { Close(); }

void ZqUdpSocket::Close() {
  State& s = *mState;
  // Makes a second call, such as the destructor's after an explicit Close, do nothing. Closing the
  // same numbers twice could hit descriptors the process has since opened for something else.
  if (s.closed) return;
  close(s.fd);
  close(s.cancelSignal);
  close(s.cancelWait);
  s.closed = true;
}

void ZqUdpSocket::Cancel() {
  State& s = *mState;
  // Set before the wake-up byte is written, so that a Receive that starts later sees it even if a
  // datagram is queued. Nothing clears it: a cancelled socket stays cancelled.
  s.cancelled = true;
  // The signal descriptor is gone after Close, so only the flag is set.
  if (s.closed) return;
  const char wake = 'c';
  if (write(s.cancelSignal, &wake, 1) != 1) {
    const int error = errno;
    throw std::runtime_error("ZqUdpSocket::Cancel() write to cancel socket failed: " + SystemText(error));
  }
}

// Turns false for good after Close or Cancel.
bool ZqUdpSocket::IsOpenAndActive() const { return !mState->closed && !mState->cancelled; }

int ZqUdpSocket::Bind(int port) { return Bind("*", port); }

// The target must have room for a sockaddr_in, or a sockaddr_in6 on an IPv6 socket. Parsing goes
// to a local first, so the target is untouched when the address is refused.
void ZqUdpSocket::SetAddress(const std::string& address, int port, sockaddr* target, unsigned int* length) const {
  sockaddr_storage parsed{};
  socklen_t size = 0;
  mState->SetAddress(address, port, &parsed, &size);
  std::memcpy(target, &parsed, size);
  *length = size;
}

// Changes what GetRemoteAddress and GetRemotePort report, but not the kernel's peer of a connected
// socket.
void ZqUdpSocket::SetRemoteAddress(const std::string& address, int port) {
  State& s = *mState;
  s.SetAddress(address, port, &s.remote, &s.remoteLength);
}

int ZqUdpSocket::Connect(const std::string& address, int port) {
  State& s = *mState;
  s.SetAddress(address, port, &s.remote, &s.remoteLength);
  // For UDP this sends nothing: it fixes the peer for Send and makes the kernel drop datagrams
  // from other senders.
  if (connect(s.fd, reinterpret_cast<const sockaddr*>(&s.remote), s.remoteLength) != 0) {
    const int error = errno;
    throw std::runtime_error("ZqUdpSocket::Connect failed to connect to '" + address + "': " + SystemText(error));
  }
  s.connected = true;
  return 0;
}

int ZqUdpSocket::Bind(const std::string& address, int port) {
  State& s = *mState;
  sockaddr_storage local{};
  socklen_t length = 0;
  s.SetAddress(address, port, &local, &length);
  if (bind(s.fd, reinterpret_cast<sockaddr*>(&local), length) != 0) {
    const int error = errno;
    throw std::runtime_error("ZqUdpSocket::Bind failed to bind " + address + ":" + std::to_string(port) + ": " +
                             SystemText(error));
  }
  // Receive refuses to run until this is set. Connect does not set it, so a connected socket that
  // is to receive needs Bind as well.
  s.bound = true;
  return 0;
}

void ZqUdpSocket::SetBroadcast(bool enabled) {
  mState->SetOption(SOL_SOCKET, SO_BROADCAST, enabled ? 1 : 0, "ZqUdpSocket::SetBroadcast failed");
}

bool ZqUdpSocket::GetBroadcast() const {
  return mState->GetOption(SOL_SOCKET, SO_BROADCAST, "ZqUdpSocket::GetBroadcast failed");
}

bool ZqUdpSocket::GetReuseAddress() const {
  return mState->GetOption(SOL_SOCKET, SO_REUSEADDR, "ZqUdpSocket::GetReuseAddress failed");
}

int ZqUdpSocket::SetServiceType(IpServiceType type) {
  int value = 0;
  switch (type) {
    case IpServiceType::LowDelay:
      value = IPTOS_LOWDELAY;
      break;
    case IpServiceType::Throughput:
      value = IPTOS_THROUGHPUT;
      break;
    case IpServiceType::Reliability:
      value = IPTOS_RELIABILITY;
      break;
    case IpServiceType::MinCost:
      value = IPTOS_MINCOST;
      break;
  }
  mState->SetOption(IPPROTO_IP, IP_TOS, value, "ZqUdpSocket::SetServiceType failed");
  return 0;
}

long ZqUdpSocket::GetTimeoutRecieve() const { return mState->GetTimeout(SO_RCVTIMEO); }

long ZqUdpSocket::GetTimeoutSend() const { return mState->GetTimeout(SO_SNDTIMEO); }

bool ZqUdpSocket::GetTimeStamping() const {
  return mState->GetOption(SOL_SOCKET, SO_TIMESTAMPNS, "ZqUdpSocket::GetTimeStamping failed");
}

bool ZqUdpSocket::GetLoopBack() const {
  return mState->GetOption(IPPROTO_IP, IP_MULTICAST_LOOP, "ZqUdpSocket::GetLoopBack failed");
}

size_t ZqUdpSocket::SetSendBufferSize(size_t bytes) {
  // The option takes an int, so larger sizes are clamped instead of wrapping to a negative number.
  const int value = bytes > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(bytes);
  if (setsockopt(mState->fd, SOL_SOCKET, SO_SNDBUF, &value, sizeof(value)) != 0) {
    const int error = errno;
    throw std::runtime_error("ZqUdpSocket::SetSendBufferSize failed" + SystemText(error));
  }
  // Reads the size back because the kernel may settle on another one: Linux doubles the request
  // and caps it at a system limit.
  return GetSendBufferSize();
}

size_t ZqUdpSocket::GetSendBufferSize() const {
  return mState->GetBufferSize(SO_SNDBUF, "ZqUdpSocket::GetSendBufferSize failed:");
}

// Must come before Bind to help with an address that is in use. It sets the port option too,
// whereas GetReuseAddress reads only the address option.
void ZqUdpSocket::SetReuseAddress(bool enabled) {
  mState->SetOption(SOL_SOCKET, SO_REUSEADDR, enabled ? 1 : 0, "ZqUdpSocket::SetReuseAddress failed");
  mState->SetOption(SOL_SOCKET, SO_REUSEPORT, enabled ? 1 : 0, "ZqUdpSocket::SetReuseAddress failed");
}

void ZqUdpSocket::SetTimeoutRecieve(int milliseconds) {
  // Negative values become 0, which means no limit; 250 ms is stored as 250000 us.
  mState->receiveTimeoutMicroseconds = static_cast<int64_t>(std::max(milliseconds, 0)) * 1000;
  mState->SetTimeoutOption(SO_RCVTIMEO, mState->receiveTimeoutMicroseconds);
}

void ZqUdpSocket::SetTimeoutSend(int milliseconds) {
  mState->sendTimeoutMicroseconds = static_cast<int64_t>(std::max(milliseconds, 0)) * 1000;
  mState->SetTimeoutOption(SO_SNDTIMEO, mState->sendTimeoutMicroseconds);
}

void ZqUdpSocket::SetTimeStamping(bool enabled) {
  mState->SetOption(SOL_SOCKET, SO_TIMESTAMPNS, enabled ? 1 : 0, "ZqUdpSocket::SetTimeStamping failed");
  // Set only once the kernel has accepted the option, so the flag does not promise stamps that
  // will not come.
  mState->timeStamping = enabled;
}

size_t ZqUdpSocket::SetReceiveBufferSize(size_t bytes) {
  const int value = bytes > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(bytes);
  if (setsockopt(mState->fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof(value)) != 0) {
    throw ZqUdpSocketPermissionDeniedException();
  }
  // Reports the size the kernel settled on, as SetSendBufferSize does.
  return GetReceiveBufferSize();
}

size_t ZqUdpSocket::GetReceiveBufferSize() const {
  return mState->GetBufferSize(SO_RCVBUF, "ZqUdpSocket::GetReceiveBufferSize failed:");
}

int ZqUdpSocket::JoinGroup(const std::string& group, const std::string& interfaceAddress) {
  // ip_mreq holds IPv4 addresses only, so an IPv6 socket is refused before any request is made.
  if (mState->family != AF_INET) throw std::runtime_error("IPv6 multi-cast not implemented");
  ip_mreq request{};
  request.imr_multiaddr.s_addr = inet_addr(group.c_str());
  request.imr_interface.s_addr = inet_addr(interfaceAddress.c_str());
  if (setsockopt(mState->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) {
    const int error = errno;
    throw std::runtime_error("ZqUdpSocket::JoinGroup  '" + SystemText(error));
  }
  return 0;
}

int ZqUdpSocket::LeaveGroup(const std::string& group, const std::string& interfaceAddress) {
  if (mState->family != AF_INET) throw std::runtime_error("IPv6 multi-cast not implemented");
  ip_mreq request{};
  request.imr_multiaddr.s_addr = inet_addr(group.c_str());
  // Should name the same interface as the JoinGroup call, since the kernel looks up the membership
  // by group and interface.
  request.imr_interface.s_addr = inet_addr(interfaceAddress.c_str());
  if (setsockopt(mState->fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof(request)) != 0) {
    const int error = errno;
    throw std::runtime_error("ZqUdpSocket::LeaveGroup  '" + SystemText(error));
  }
  return 0;
}

// Chooses the interface that outgoing multicast leaves by; the groups joined are not affected.
int ZqUdpSocket::SetInterface(const std::string& interfaceAddress) {
  in_addr address{};
  address.s_addr = inet_addr(interfaceAddress.c_str());
  if (setsockopt(mState->fd, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address)) != 0) {
    throw std::runtime_error("ZqUdpSocket::SetInterface failed");
  }
  return 0;
}

// Decides whether multicast sent from this host is also delivered to members on the host itself.
int ZqUdpSocket::SetLoopBack(bool enabled) {
  mState->SetOption(IPPROTO_IP, IP_MULTICAST_LOOP, enabled ? 1 : 0, "ZqUdpSocket::SetLoopBack failed");
  return 0;
}

void ZqUdpSocket::Select(SelectMode mode) {
  // Any mode but Write takes the receive timeout; Wait then throws if the mode is not Read either.
  Wait(mode, mode == SelectMode::Write ? mState->sendTimeoutMicroseconds : mState->receiveTimeoutMicroseconds);
}

// poll, not select: a descriptor number past FD_SETSIZE is as good as any other.
void ZqUdpSocket::Wait(SelectMode mode, int64_t timeoutMicroseconds) const {
  // Returns when the socket is ready, and otherwise leaves by an exception: cancelled, timed out
  // or failed.
  const State& s = *mState;
  if (mode != SelectMode::Read && mode != SelectMode::Write)
    throw std::runtime_error("ZqUdpSocket::Select invalid mode");
  const short events = mode == SelectMode::Read ? POLLIN : POLLOUT;
  using Clock = std::chrono::steady_clock;
  // Fixed once before the loop, so that waits restarted after a signal do not stretch the timeout.
  const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(timeoutMicroseconds);
  pollfd fds[2] = {{s.fd, events, 0}, {s.cancelWait, POLLIN, 0}};
  for (;;) {
    // poll takes -1 as no limit, which is what a timeout of 0 asks for.
    int waitMs = -1;
    if (timeoutMicroseconds > 0) {
      // Rounds up, so that 300 us left means a wait of 1 ms; rounding down to 0 would time out
      // early. The clamp matters after a signal: a deadline already past gives a negative number,
      // which poll would take as no limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = static_cast<int>(std::max<long long>(left, 0));
    }
    const int result = poll(fds, 2, waitMs);
    if (result < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      throw std::runtime_error("ZqUdpSocket::Select call to wrapped select() failed: " + SystemText(error));
    }
    // The wake-up byte is never read back, so every wait after a cancel ends at once.
    if (fds[1].revents != 0) throw ZqUdpSocketCanceledException();
    // Comes after the cancel check, so a cancel wins over a datagram that is ready at the same
    // moment.
    if (result == 0) throw ZqUdpSocketTimeoutException();
    // An error event (say, an ICMP refusal of an earlier datagram) is readable too: the
    // receive or send then reports it.
    if ((fds[0].revents & (events | POLLERR)) != 0) return;
    // Left for events other than the one asked for and POLLERR, such as a lone POLLHUP.
    throw std::runtime_error("ZqUdpSocket::Select dataPresentFDs is not set");
  }
}

void ZqUdpSocket::SendTo(const void* data, size_t length, const std::string& address, int port) {
  State& s = *mState;
  // Stays in place after the call, so GetRemoteAddress then names this destination until another
  // address replaces it.
  s.SetAddress(address, port, &s.remote, &s.remoteLength);
  Transmit(data, length, true);
}

void ZqUdpSocket::Send(const void* data, size_t length) {
  if (!mState->connected) throw std::runtime_error("ZqUdpSocket::Send socket is not connected");
  Transmit(data, length, false);
}

void ZqUdpSocket::Transmit(const void* data, size_t length, bool toRemote) {
  State& s = *mState;
  // Empty data sends no datagram and does not wait, so a cancel goes unnoticed here.
  if (length == 0) return;
  for (;;) {
    // Runs before each attempt, so a socket that was cancelled earlier throws here without
    // sending.
    Wait(SelectMode::Write, s.sendTimeoutMicroseconds);
    const ssize_t sent = toRemote ? sendto(s.fd, data, length, MSG_NOSIGNAL,
                                           reinterpret_cast<const sockaddr*>(&s.remote), s.remoteLength)
                                  : send(s.fd, data, length, MSG_NOSIGNAL);
    // A datagram goes out whole or not at all, so there is no remainder to send and length is the
    // number of bytes to report.
    if (sent >= 0) break;
    const int error = errno;
    // The send buffer can fill up between the poll and the send. The next round waits again, with
    // the full timeout.
    if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
    if (error == EHOSTUNREACH) throw ZqUdpSocketNoHostException();
    throw std::runtime_error("ZqUdpSocket::Write write failed: " + SystemText(error));
  }
  ReportBytesWritten(length);
}

size_t ZqUdpSocket::Receive(void* buffer, size_t length) {
  // Hands over one datagram per call. A datagram longer than the buffer is cut to fit and the rest
  // is lost; 0 is a valid result, for an empty datagram.
  State& s = *mState;
  if (!s.bound) throw std::runtime_error("ZqUdpSocket::Receive socket is not bound");
  // A datagram already queued is taken without a wait first (one system call, not two); the
  // wait comes when none is there. A cancel is seen before either.
  bool waited = false;
  for (;;) {
    // Without this check a busy socket would go on delivering queued datagrams after a cancel, as
    // the first round does not wait.
    if (s.cancelled.load(std::memory_order_relaxed)) Wait(SelectMode::Read, s.receiveTimeoutMicroseconds);
    if (waited) Wait(SelectMode::Read, s.receiveTimeoutMicroseconds);
    waited = true;
    // The peer is fixed here, so plain recv is enough and the remote address stays as it was set.
    if (s.connected) {
      const ssize_t received = recv(s.fd, buffer, length, 0);
      if (received < 0) {
        const int error = errno;
        // On an empty queue this leads to the wait, because waited is now true.
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
        if (error == ETIMEDOUT) throw ZqUdpSocketTimeoutException();
        throw std::runtime_error("ZqUdpSocket::Receive(): " + SystemText(error));
      }
      ReportBytesRead(static_cast<uint64_t>(received));
      return static_cast<size_t>(received);
    }
    iovec segment{buffer, length};
    // Room for the ancillary data that carries the kernel's time stamp, aligned because the CMSG
    // macros read cmsghdr structures in it.
    alignas(cmsghdr) char control[128];
    msghdr header{};
    sockaddr_storage sender{};
    header.msg_name = &sender;
    // recvmsg overwrites both length fields with what it used, so the header is built anew in each
    // round.
    header.msg_namelen = sizeof(sender);
    header.msg_iov = &segment;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    const ssize_t received = recvmsg(s.fd, &header, 0);
    if (received < 0) {
      const int error = errno;
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
      if (error == ETIMEDOUT) throw ZqUdpSocketTimeoutException();
      throw std::runtime_error("ZqUdpSocket::Receive(): " + SystemText(error));
    }
    if (header.msg_namelen > 0) {
      // Lets the caller answer: GetRemoteAddress and GetRemotePort now name the sender of this
      // datagram.
      s.remote = sender;
      s.remoteLength = header.msg_namelen;
    }
    if (s.timeStamping) {
      // Cleared first, so that a datagram without a stamp does not appear to carry the time of the
      // one before.
      s.lastTimestamp.reset();
      for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr; message = CMSG_NXTHDR(&header, message)) {
        if (message->cmsg_level == SOL_SOCKET && message->cmsg_type == SCM_TIMESTAMPNS) {
          timespec stamp{};
          // Copied rather than read through a cast pointer, as CMSG_DATA need not be aligned for a
          // timespec.
          std::memcpy(&stamp, CMSG_DATA(message), sizeof(stamp));
          // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
          s.lastTimestamp = ZqTimestamp(static_cast<long long>(stamp.tv_sec) * 1000000000LL + stamp.tv_nsec);
          break;
        }
      }
    }
    ReportBytesRead(static_cast<uint64_t>(received));
    return static_cast<size_t>(received);
  }
}

std::optional<ZqTimestamp> ZqUdpSocket::GetTimestampOfLastReceivedPackage() const {
  if (!mState->timeStamping) {
    throw std::runtime_error("ZqUdpSocket::GetTimestampOfLastReceivedPackage timestamping not enabled");
  }
  // Empty until a datagram with a stamp has been received.
  return mState->lastTimestamp;
}

std::string ZqUdpSocket::GetRemoteAddress() const {
  const State& s = *mState;
  // The IPv6 length is the larger of the two, so either kind of address fits with its closing
  // zero.
  char text[INET6_ADDRSTRLEN] = {};
  if (s.remote.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&s.remote)->sin_addr, text, sizeof(text));
  } else if (s.remote.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&s.remote)->sin6_addr, text, sizeof(text));
  }
  return text;
}

int ZqUdpSocket::GetRemotePort() const {
  const State& s = *mState;
  // Stored in network byte order, hence the conversion.
  if (s.remote.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&s.remote)->sin_port);
  if (s.remote.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&s.remote)->sin6_port);
  return 0;
}

uint64_t ZqUdpSocket::GlobalReadByteCount() { return gReadByteCount.load(std::memory_order_relaxed); }

uint64_t ZqUdpSocket::GlobalWriteByteCount() { return gWriteByteCount.load(std::memory_order_relaxed); }

void ZqUdpSocket::ReportBytesRead(uint64_t count) { gReadByteCount += count; }

void ZqUdpSocket::ReportBytesWritten(uint64_t count) { gWriteByteCount += count; }
