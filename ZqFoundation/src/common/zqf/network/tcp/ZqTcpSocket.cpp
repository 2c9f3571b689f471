#include <zqf/network/tcp/ZqTcpSocket.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kReceiveChunk = 65536;

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

ZqTcpSocket::ZqTcpSocket(bool ipv6) : mIpv6(ipv6) {
  mFd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (mFd < 0) {
    const int error = errno;
    ZqThrowErrno(error, "ZqTcpSocket: cannot create a socket: " + Reason(error));
  }
  if (::pipe2(mCancelPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(mFd);
    ZqThrowErrno(error, "ZqTcpSocket: cannot create the cancel pipe: " + Reason(error));
  }
}

ZqTcpSocket::~ZqTcpSocket() {
  Cancel();
  Close();
  ::close(mFd);
  ::close(mCancelPipe[0]);
  ::close(mCancelPipe[1]);
}

void ZqTcpSocket::SetReuseAddress(bool reuse) {
  const int value = reuse ? 1 : 0;
  ::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value));
}

void ZqTcpSocket::SetTimeoutSnd(int milliseconds) { mTimeoutSndMs = std::max(0, milliseconds); }

void ZqTcpSocket::SetTimeoutRcv(int milliseconds) { mTimeoutRcvMs = std::max(0, milliseconds); }

bool ZqTcpSocket::WaitFor(Wait what, int milliseconds) {
  pollfd fds[2] = {{mFd, static_cast<short>(what == Wait::Read ? POLLIN : POLLOUT), 0}, {mCancelPipe[0], POLLIN, 0}};
  while (true) {
    if (mCancelled.load()) throw ZqTcpConnectionCancelledException("ZqTcpSocket: socket cancelled");
    const int ready = ::poll(fds, 2, milliseconds > 0 ? milliseconds : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      throw ZqTcpConnectionClosedException("ZqTcpSocket::Read(): " + Reason(error));
    }
    if (mCancelled.load() || (fds[1].revents & POLLIN) != 0) {
      throw ZqTcpConnectionCancelledException("ZqTcpSocket: socket cancelled");
    }
    if (ready == 0) return false;
    return true;
  }
}

void ZqTcpSocket::Connect(const std::string& address, int port) {
  if (mConnected) throw ZqException(ZqErrorKind::AlreadyExists, "ZqTcpSocket::Connect: socket is already connected");
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (mIpv6) {
    auto* peer = reinterpret_cast<sockaddr_in6*>(&storage);
    peer->sin6_family = AF_INET6;
    peer->sin6_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET6, address.c_str(), &peer->sin6_addr) != 1) {
      throw ZqException(ZqErrorKind::InvalidInput, "ZqTcpSocket::SetAddress error parsing address '" + address + "'");
    }
    length = sizeof(sockaddr_in6);
  } else {
    auto* peer = reinterpret_cast<sockaddr_in*>(&storage);
    peer->sin_family = AF_INET;
    peer->sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &peer->sin_addr) != 1) {
      throw ZqException(ZqErrorKind::InvalidInput, "ZqTcpSocket::SetAddress error parsing address '" + address + "'");
    }
    length = sizeof(sockaddr_in);
  }
  if (port < 0 || port > 65535) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZqTcpSocket::Connect failed: port out of range");
  }
  if (mClosed.load()) throw ZqException(ZqErrorKind::Io, "ZqTcpSocket::Connect failed: socket closed");
  if (::connect(mFd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) {
      const int error = errno;
      ZqThrowErrno(error, "ZqTcpSocket::Connect failed: " + Reason(error));
    }
    if (!WaitFor(Wait::Write, mTimeoutSndMs)) {
      throw ZqTcpConnectionTimeoutException("ZqTcpSocket::Connect failed: timed out");
    }
    int error = 0;
    socklen_t size = sizeof(error);
    ::getsockopt(mFd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) ZqThrowErrno(error, "ZqTcpSocket::Connect failed: " + Reason(error));
  }
  mConnected = true;
}

void ZqTcpSocket::Fill(bool partialRead) {
  // A cancel is reported as such even when the close that follows it came first.
  if (mCancelled.load()) throw ZqTcpConnectionCancelledException("ZqTcpSocket: socket cancelled");
  if (!mConnected || mClosed.load()) {
    throw ZqException(ZqErrorKind::Io, "ZqTcpSocket::Receive socket is not bound or connected");
  }
  if (mBufferStart > 0) {
    mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<std::ptrdiff_t>(mBufferStart));
    mBufferStart = 0;
  }
  while (true) {
    if (!WaitFor(Wait::Read, mTimeoutRcvMs)) {
      if (partialRead) return;
      throw ZqTcpConnectionTimeoutException("Select timed out");
    }
    const std::size_t had = mBuffer.size();
    mBuffer.resize(had + kReceiveChunk);
    const ssize_t got = ::recv(mFd, mBuffer.data() + had, kReceiveChunk, 0);
    const int error = errno;
    mBuffer.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got > 0) return;
    if (got == 0) {
      if (mClosed.load()) throw ZqException(ZqErrorKind::Io, "ZqTcpSocket::Receive socket is not bound or connected");
      throw ZqTcpConnectionClosedException("ZqTcpSocket::Read connection taken down on other end");
    }
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) continue;
    throw ZqTcpConnectionClosedException("ZqTcpSocket::Read(): " + Reason(error));
  }
}

std::size_t ZqTcpSocket::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    if (mBufferStart == mBuffer.size()) {
      const std::size_t had = mBuffer.size() - mBufferStart;
      Fill(done > 0);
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
    Fill(false);
    searched += mBufferStart;
  }
}

void ZqTcpSocket::WriteLoop(const void* data, std::size_t size) {
  if (!mConnected || mClosed.load()) {
    throw ZqException(ZqErrorKind::Io, "ZqTcpSocket::WriteLoop failed: socket is not connected");
  }
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t sent = ::send(mFd, bytes + done, size - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    const int error = errno;
    if (sent < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) {
      if (!WaitFor(Wait::Write, mTimeoutSndMs)) throw ZqTcpConnectionTimeoutException("Select timed out");
      continue;
    }
    ZqThrowErrno(error, "ZqTcpSocket::WriteLoop failed: " + Reason(error));
  }
}

void ZqTcpSocket::Cancel() {
  if (mCancelled.exchange(true)) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(mCancelPipe[1], &byte, 1);
}

void ZqTcpSocket::Close() {
  if (mClosed.exchange(true)) return;
  ::shutdown(mFd, SHUT_RDWR);
}
