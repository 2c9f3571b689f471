#include <zqf/network/tcp/ZqTcpSocket.h>

#include <zqf/log/ZqLog.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t kReceiveChunk = 65536;
// Reads of at least this many bytes, with nothing buffered, receive into the caller's memory.
constexpr std::size_t kDirectReceive = 16384;
// What a smaller read receives at least.
constexpr std::size_t kSmallReceiveChunk = 4096;
constexpr std::size_t kWriteChunk = 8192;

std::string Reason(int error) { return std::strerror(error); }

constexpr const char* kCancelledText = "Socket cancelled on call to select";

}  // namespace

ZqTcpSocket::ZqTcpSocket(bool ipv6) : mIpv6(ipv6) {
  mFd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (mFd < 0) {
    const int error = errno;
    ZqThrowErrno(error, "ZqTcpSocket: cannot create a socket: " + Reason(error));
  }
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    const int error = errno;
    ::close(mFd);
    ZqThrowErrno(error, "ZqTcpSocket::ZqTcpSocket failed to make cancel unix-socket pair '" + Reason(error));
  }
  mCancelSignal = pair[0];
  mCancelWait = pair[1];
  // A cancel writes one byte per call; the signal end never blocks its caller.
  ::fcntl(mCancelSignal, F_SETFL, O_NONBLOCK);
}

ZqTcpSocket::~ZqTcpSocket() {
  try {
    Cancel();
    Close();
  } catch (const std::exception& e) {
    ZqPrintError("ZqTcpSocket::~ZqTcpSocket: %s", e.what());
    std::abort();
  }
  // Every Select wakes at the cancel byte; the pair closes only after they have all left.
  std::unique_lock<std::shared_mutex> guard(mSelectGuard);
  ::close(mFd);
  ::close(mCancelSignal);
  ::close(mCancelWait);
}

int ZqTcpSocket::SetReuseAddress(bool reuse) {
  const int value = reuse ? 1 : 0;
  return ::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value));
}

bool ZqTcpSocket::GetReuseAddress() const {
  int value = 0;
  socklen_t length = sizeof(value);
  if (::getsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &value, &length) != 0 || length != 4) {
    throw std::runtime_error("ZqTcpSocket::GetReuseAddress failed");
  }
  return value != 0;
}

int ZqTcpSocket::SetTimeoutSnd(int milliseconds) {
  mTimeoutSndMs = std::max(0, milliseconds);
  timeval value{mTimeoutSndMs / 1000, (mTimeoutSndMs % 1000) * 1000};
  return ::setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

int ZqTcpSocket::SetTimeoutRcv(int milliseconds) {
  mTimeoutRcvMs = std::max(0, milliseconds);
  // The websocket client sets its bound before every read.
  if (mAppliedTimeoutRcvMs == mTimeoutRcvMs) return 0;
  timeval value{mTimeoutRcvMs / 1000, (mTimeoutRcvMs % 1000) * 1000};
  const int result = ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
  if (result == 0) mAppliedTimeoutRcvMs = mTimeoutRcvMs;
  return result;
}

long ZqTcpSocket::GetTimeout(int option) const {
  timeval value{};
  socklen_t length = sizeof(value);
  if (::getsockopt(mFd, SOL_SOCKET, option, &value, &length) != 0 || length != 16) {
    throw std::runtime_error("ZqTcpSocket::GetTimeout failed");
  }
  return static_cast<long>(value.tv_sec) * 1000 + static_cast<long>(value.tv_usec) / 1000;
}

long ZqTcpSocket::GetTimeoutSnd() const { return GetTimeout(SO_SNDTIMEO); }

long ZqTcpSocket::GetTimeoutRcv() const { return GetTimeout(SO_RCVTIMEO); }

// Linux has no per-socket SO_NOSIGPIPE: every send of this socket passes MSG_NOSIGNAL instead.
int ZqTcpSocket::SetNoSigPipe() { return 0; }

int ZqTcpSocket::SetNoDelay(bool noDelay) {
  const int value = noDelay ? 1 : 0;
  return ::setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
}

long ZqTcpSocket::GetBufferSize(int option, const char* failure) const {
  int value = 0;
  socklen_t length = sizeof(value);
  if (::getsockopt(mFd, SOL_SOCKET, option, &value, &length) != 0 || length != 4) {
    throw std::runtime_error(failure);
  }
  return value;
}

long ZqTcpSocket::SetBufferSize(int option, std::size_t bytes, const char* failure, const char* readFailure) {
  const int value = static_cast<int>(std::min<std::size_t>(bytes, 0x7fffffff));
  if (::setsockopt(mFd, SOL_SOCKET, option, &value, sizeof(value)) != 0) throw std::runtime_error(failure);
  return GetBufferSize(option, readFailure);
}

long ZqTcpSocket::SetReceiveBufferSize(std::size_t bytes) {
  return SetBufferSize(SO_RCVBUF, bytes, "ZqTcpSocket::SetReceiveBufferSize failed",
                       "ZqTcpSocket::GetReceiveBufferSize failed");
}

long ZqTcpSocket::GetReceiveBufferSize() const {
  return GetBufferSize(SO_RCVBUF, "ZqTcpSocket::GetReceiveBufferSize failed");
}

long ZqTcpSocket::SetSendBufferSize(std::size_t bytes) {
  return SetBufferSize(SO_SNDBUF, bytes, "ZqTcpSocket::SetSendBufferSize failed",
                       "ZqTcpSocket::GetSendBufferSize failed");
}

long ZqTcpSocket::GetSendBufferSize() const {
  return GetBufferSize(SO_SNDBUF, "ZqTcpSocket::GetSendBufferSize failed");
}

void ZqTcpSocket::SetAddress(const std::string& address, int port, sockaddr* target, unsigned int* length) const {
  if (port < 0 || port > 65535) {
    throw std::invalid_argument("ZqTcpSocket::SetAddress invalid port: " + std::to_string(port));
  }
  const bool any = address.empty() || address == "*";
  int parsed = 1;
  if (mIpv6) {
    auto* peer = reinterpret_cast<sockaddr_in6*>(target);
    std::memset(peer, 0, sizeof(*peer));
    peer->sin6_family = AF_INET6;
    peer->sin6_port = htons(static_cast<uint16_t>(port));
    peer->sin6_addr = in6addr_any;
    if (!any) parsed = ::inet_pton(AF_INET6, address.c_str(), &peer->sin6_addr);
    *length = sizeof(sockaddr_in6);
  } else {
    auto* peer = reinterpret_cast<sockaddr_in*>(target);
    std::memset(peer, 0, sizeof(*peer));
    peer->sin_family = AF_INET;
    peer->sin_port = htons(static_cast<uint16_t>(port));
    peer->sin_addr.s_addr = htonl(INADDR_ANY);
    if (!any) parsed = ::inet_pton(AF_INET, address.c_str(), &peer->sin_addr);
    *length = sizeof(sockaddr_in);
  }
  if (parsed == 0) throw std::invalid_argument("ZqTcpSocket::SetAddress invalid address: " + address);
  if (parsed < 0) {
    const int error = errno;
    throw std::invalid_argument("ZqTcpSocket::SetAddress error parsing address '" + address + "': " + Reason(error));
  }
}

void ZqTcpSocket::SetRemoteAddress(std::string address, int port) {
  SetAddress(address, port, reinterpret_cast<sockaddr*>(mRemoteAddress), &mRemoteLength);
}

int ZqTcpSocket::Connect(std::string address, int port) {
  if (mConnected) throw ZqException(ZqErrorKind::AlreadyExists, "ZqTcpSocket::Connect: socket is already connected");
  SetRemoteAddress(std::move(address), port);
  return Connect();
}

int ZqTcpSocket::Connect() {
  if (mConnected) throw ZqException(ZqErrorKind::AlreadyExists, "ZqTcpSocket::Connect: socket is already connected");
  if (mRemoteLength == 0) throw ZqException(ZqErrorKind::InvalidInput, "ZqTcpSocket::Connect failed: no address");
  if (mClosed.load()) throw ZqException(ZqErrorKind::Io, "ZqTcpSocket::Connect failed: socket closed");
  if (::connect(mFd, reinterpret_cast<const sockaddr*>(mRemoteAddress), mRemoteLength) != 0) {
    if (errno != EINPROGRESS) {
      const int error = errno;
      ZqThrowErrno(error, "ZqTcpSocket::Connect failed to connect to '" + GetAddressAndPort() + "': " + Reason(error));
    }
    // Established or failed: the socket becomes writable either way, and SO_ERROR tells which.
    // The wait for the peer is bounded as every wait for it is, by the receive time-out.
    Wait(SelectMode::ReadOrWrite, mTimeoutRcvMs);
    const int error = AsyncConnectionEstablishedStatus();
    if (error != 0) {
      ZqThrowErrno(error,
                   "ZqTcpSocket::Connect failed in async connect to '" + GetAddressAndPort() + "': " + Reason(error));
    }
  }
  mConnected = true;
  return 0;
}

int ZqTcpSocket::AsyncConnectionEstablishedStatus() const {
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(mFd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

int ZqTcpSocket::Bind(int port) { return Bind("*", port); }

int ZqTcpSocket::Bind(std::string address, int port) {
  SetAddress(address, port, reinterpret_cast<sockaddr*>(mLocalAddress), &mLocalLength);
  if (::bind(mFd, reinterpret_cast<const sockaddr*>(mLocalAddress), mLocalLength) != 0) {
    const int error = errno;
    throw std::runtime_error("ZqTcpSocket::Bind failed to bind " + address + ":" + std::to_string(port) + ": " +
                             Reason(error));
  }
  mBound = true;
  return 0;
}

int ZqTcpSocket::Listen() {
  const int result = ::listen(mFd, 10);
  if (result != 0) throw std::runtime_error("ZqTcpSocket::Listen() listen failed");
  return result;
}

std::string ZqTcpSocket::GetRemoteAddress() {
  char text[INET6_ADDRSTRLEN] = {};
  if (mIpv6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(mRemoteAddress)->sin6_addr, text, 46);
  } else {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(mRemoteAddress)->sin_addr, text, 16);
  }
  return text;
}

int ZqTcpSocket::GetRemotePort() const {
  return mIpv6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(mRemoteAddress)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in*>(mRemoteAddress)->sin_port);
}

std::string ZqTcpSocket::GetAddressAndPort() const {
  return const_cast<ZqTcpSocket*>(this)->GetRemoteAddress() + ":" + std::to_string(GetRemotePort());
}

void ZqTcpSocket::Select(SelectMode mode) { Wait(mode, mode == SelectMode::Write ? mTimeoutSndMs : mTimeoutRcvMs); }

void ZqTcpSocket::Wait(SelectMode mode, int timeoutMs) {
  std::shared_lock<std::shared_mutex> guard(mSelectGuard);
  if (IsCancelled()) throw ZqTcpConnectionCancelledException(kCancelledText);
  if (IsClosed()) {
    throw ZqTcpConnectionClosedException("void ZqTcpSocket::Select(ZqTcpSocket::SelectMode) called on closed socket.");
  }
  short events = 0;
  switch (mode) {
    case SelectMode::Read:
      events = POLLIN;
      break;
    case SelectMode::Write:
      events = POLLOUT;
      break;
    case SelectMode::ReadOrWrite:
      events = POLLIN | POLLOUT;
      break;
    default:
      throw std::runtime_error("ZqTcpSocket::Select invalid mode");
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{mFd, events, 0}, {mCancelWait, POLLIN, 0}};
  int ready = 0;
  while (true) {
    int waitMs = -1;
    if (timeoutMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = static_cast<int>(std::max<long long>(left, 0));
    }
    ready = ::poll(fds, 2, waitMs);
    if (ready >= 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    if (IsClosed() || error == EBADF) throw ZqTcpConnectionClosedException("ZqTcpSocket::Select");
    if (IsCancelled()) throw ZqTcpConnectionCancelledException(kCancelledText);
    throw std::runtime_error("ZqTcpSocket::Select call to wrapped select() failed: " + Reason(error));
  }
  // The cancel byte is never read back, so every later wait fails at once too.
  if (fds[1].revents != 0 || IsCancelled()) throw ZqTcpConnectionCancelledException(kCancelledText);
  if (ready == 0) throw ZqTcpConnectionTimeoutException("Select timed out");
  const short got = fds[0].revents;
  // A connection being established reports its failure as an error event too; the caller
  // reads which one (AsyncConnectionEstablishedStatus).
  if (mode == SelectMode::ReadOrWrite) return;
  if ((got & POLLNVAL) != 0) throw ZqTcpConnectionClosedException("ZqTcpSocket::Select");
  if ((got & POLLERR) != 0) {
    throw ZqTcpConnectionClosedException("ZqTcpSocket::Select: " + Reason(AsyncConnectionEstablishedStatus()));
  }
  // A connection shut down both ways is writable in poll's sense, but takes no byte.
  if ((got & events) != 0 && !(mode == SelectMode::Write && (got & POLLHUP) != 0)) return;
  if ((got & POLLHUP) != 0) {
    if (IsClosed()) {
      throw ZqTcpConnectionClosedException(
          "void ZqTcpSocket::Select(ZqTcpSocket::SelectMode) called on closed socket.");
    }
    throw ZqTcpConnectionClosedException("ZqTcpSocket::Read connection taken down on other end");
  }
  throw std::runtime_error("ZqTcpSocket::Select dataPresentFDs is not set");
}

std::size_t ZqTcpSocket::Receive(void* target, std::size_t count, bool partialRead) {
  // A cancel is reported as such even when the close that follows it came first.
  if (IsCancelled()) throw ZqTcpConnectionCancelledException(kCancelledText);
  if (!mConnected || IsClosed()) {
    throw ZqException(ZqErrorKind::Io, "ZqTcpSocket::Receive socket is not bound or connected");
  }
  // The socket does not block: what has arrived is taken at once, and only an empty socket
  // waits.
  while (true) {
    const ssize_t got = ::recv(mFd, target, count, 0);
    const int error = errno;
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) {
      if (IsClosed()) throw ZqException(ZqErrorKind::Io, "ZqTcpSocket::Receive socket is not bound or connected");
      throw ZqTcpConnectionClosedException("ZqTcpSocket::Read connection taken down on other end");
    }
    if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != EBUSY) {
      if (IsClosed()) throw ZqException(ZqErrorKind::Io, "ZqTcpSocket::Receive socket is not bound or connected");
      throw ZqTcpConnectionClosedException("ZqTcpSocket::Read(): " + Reason(error));
    }
    try {
      Select(SelectMode::Read);
    } catch (const ZqTcpConnectionTimeoutException&) {
      if (partialRead) return 0;
      throw;
    } catch (const ZqTcpConnectionClosedException&) {
      if (IsClosed()) throw ZqException(ZqErrorKind::Io, "ZqTcpSocket::Receive socket is not bound or connected");
      throw;
    }
  }
}

void ZqTcpSocket::Fill(bool partialRead, std::size_t chunk) {
  if (mBufferStart > 0) {
    mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<std::ptrdiff_t>(mBufferStart));
    mBufferStart = 0;
  }
  const std::size_t had = mBuffer.size();
  mBuffer.resize(had + chunk);
  std::size_t got = 0;
  try {
    got = Receive(mBuffer.data() + had, chunk, partialRead);
  } catch (...) {
    mBuffer.resize(had);
    throw;
  }
  mBuffer.resize(had + got);
}

std::size_t ZqTcpSocket::Read(void* buffer, std::size_t count) {
  if (!mConnected && !mBound) {
    throw ZqException(ZqErrorKind::Io, "ZqTcpSocket::Receive socket is not bound or connected");
  }
  if (!mConnected || count == 0) return 0;
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    if (mBufferStart == mBuffer.size()) {
      const std::size_t wanted = count - done;
      if (wanted >= kDirectReceive) {
        // A large read goes straight into the caller's memory.
        const std::size_t got = Receive(out + done, wanted, done > 0);
        if (got == 0) return done;  // timed out after some bytes
        done += got;
        continue;
      }
      // A small read (a header) reads ahead only a little, so that what follows it can be
      // received straight.
      const std::size_t had = mBuffer.size() - mBufferStart;
      Fill(done > 0, std::min(kReceiveChunk, std::max(wanted, kSmallReceiveChunk)));
      if (mBuffer.size() - mBufferStart == had) return done;  // timed out after some bytes
    }
    const std::size_t take = std::min(count - done, mBuffer.size() - mBufferStart);
    std::memcpy(out + done, mBuffer.data() + mBufferStart, take);
    mBufferStart += take;
    done += take;
  }
  return done;
}

std::string ZqTcpSocket::ReadLine() {
  std::size_t searched = mBufferStart;
  while (true) {
    const auto begin = mBuffer.begin() + static_cast<std::ptrdiff_t>(mBufferStart);
    const auto found = std::find(mBuffer.begin() + static_cast<std::ptrdiff_t>(searched), mBuffer.end(), '\n');
    if (found != mBuffer.end() && static_cast<std::size_t>(found - begin) < kMaxLineLength) {
      std::string line(begin, found);
      mBufferStart = static_cast<std::size_t>(found - mBuffer.begin()) + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (found != mBuffer.end() || mBuffer.size() - mBufferStart >= kMaxLineLength) {
      // The line's bytes are dropped, so that a reader looking for the next line goes on after
      // them.
      if (found != mBuffer.end()) {
        mBufferStart = static_cast<std::size_t>(found - mBuffer.begin()) + 1;
      } else {
        mBuffer.clear();
        mBufferStart = 0;
      }
      throw ZqException(ZqErrorKind::InvalidInput, "ZqTcpSocket::ReadLine line too long");
    }
    searched = mBuffer.size() - mBufferStart;
    Fill(false, kReceiveChunk);
    searched += mBufferStart;
  }
}

std::size_t ZqTcpSocket::Write(const void* data, std::size_t length) {
  if (!mConnected) throw std::runtime_error("ZqTcpSocket::Write socket is not connected");
  if (length == 0) return 0;
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < length) {
    try {
      Select(SelectMode::Write);
    } catch (const ZqTcpConnectionTimeoutException&) {
      if (done > 0) return done;
      throw;
    }
    const ssize_t sent = ::send(mFd, bytes + done, std::min(kWriteChunk, length - done), MSG_NOSIGNAL);
    if (sent >= 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EBUSY || error == EINTR) continue;
    throw ZqTcpConnectionClosedException("ZqTcpSocket::Write write failed: " + Reason(error));
  }
  return done;
}

void ZqTcpSocket::WriteLoop(const void* data, std::size_t size) {
  if (!mConnected || IsClosed()) {
    throw ZqException(ZqErrorKind::Io, "ZqTcpSocket::WriteLoop failed: socket is not connected");
  }
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    if (IsCancelled()) throw ZqTcpConnectionCancelledException(kCancelledText);
    const ssize_t sent = ::send(mFd, bytes + done, size - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    const int error = errno;
    if (sent < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) {
      try {
        Select(SelectMode::Write);
      } catch (const ZqTcpConnectionClosedException& closed) {
        ZqThrowErrno(EPIPE, std::string("ZqTcpSocket::WriteLoop failed: ") + closed.what());
      }
      continue;
    }
    ZqThrowErrno(error, "ZqTcpSocket::WriteLoop failed: " + Reason(error));
  }
}

void ZqTcpSocket::Cancel() {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mCancelled = true;
  if (mClosed.load()) return;
  // One byte per call; a full pair (many cancels) already wakes every wait.
  const char byte = 'c';
  if (::write(mCancelSignal, &byte, 1) != 1) {
    const int error = errno;
    if (error != EBADF && error != EAGAIN && error != EWOULDBLOCK) {
      throw std::runtime_error("ZqTcpSocket::Cancel() write to cancel socket failed: " + Reason(error));
    }
  }
}

void ZqTcpSocket::Close() {
  std::lock_guard<std::mutex> lock(mStateMutex);
  if (mClosed.exchange(true)) return;
  ::shutdown(mFd, SHUT_RDWR);
}

bool ZqTcpSocket::IsClosed() { return mClosed.load(); }

bool ZqTcpSocket::IsCancelled() { return mCancelled.load(); }
