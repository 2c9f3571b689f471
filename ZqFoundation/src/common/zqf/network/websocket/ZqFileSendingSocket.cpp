/*
 * Sends websocket frames whose body lies in a file without reading that body into memory, and
 * closes sockets after draining them. StandIn keeps the body and returns a buffer that has its
 * length but no readable bytes; Attempt sends the frame's memory pieces first and then the body's
 * bytes with sendfile. The teardown functions read what the peer still sends, within time limits,
 * before closing.
 */
#include "zqf/network/websocket/internal/ZqFileSendingSocket.h"

#include <zqf/log/ZqLog.h>

#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include <system_error>

namespace Websocket {

std::atomic<uint64_t> ZqFileSendingSocket::sBytesFromFiles{0};

// Reserved once for the process. A failed reservation is remembered too, so StandIn then returns
// an empty buffer every time.
const uint8_t* ZqFileSendingSocket::StandInBase() {
  // Address space only: nothing is ever mapped readable there.
  static const uint8_t* const base = [] {
    void* reserved = ::mmap(nullptr, kMaxStandInBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
      ZqPrintWarning("Websocket: no address range for file bodies (%s); they are sent from memory",
                     std::generic_category().message(errno).c_str());
      return static_cast<const uint8_t*>(nullptr);
    }
    return static_cast<const uint8_t*>(reserved);
  }();
  return base;
}

boost::asio::const_buffer ZqFileSendingSocket::StandIn(std::shared_ptr<const ZqFileRegionDataBlock> body) {
  mBody.reset();
  const uint8_t* base = StandInBase();
  if (!body || body->Size() == 0 || body->Size() > kMaxStandInBytes || base == nullptr) return {};
  // sendfile has no per-call flag like MSG_DONTWAIT, so the descriptor itself must be non-blocking
  // or Attempt could block its thread.
  if (!mNonBlocking) {
    boost::system::error_code error;
    mSocket.native_non_blocking(true, error);
    if (error) return {};
    mNonBlocking = true;
  }
  mBody = std::move(body);
  return {base, static_cast<std::size_t>(mBody->Size())};
}

// Returns true when the write has ended, with bytes sent or with mResult set, and false when the
// socket took nothing and the caller has to wait. A partial write counts as ended.
bool ZqFileSendingSocket::Write::Attempt() {
  const int socket = mLayer->mSocket.native_handle();
  while (mWritten < mMemoryBytes) {
    // The frame's first bytes wait for the file's when they follow.
    msghdr message{};
    std::array<iovec, 8> left{};
    size_t count = 0;
    uint64_t skip = mWritten;
    for (size_t i = 0; i < mPieces; ++i) {
      if (skip >= mMemory[i].iov_len) {
        skip -= mMemory[i].iov_len;
        continue;
      }
      // With pieces of 10 and 4 bytes and mWritten at 12, the first piece is passed over, skip
      // falls to 2, and the second goes out from its third byte.
      left[count++] = {static_cast<uint8_t*>(mMemory[i].iov_base) + skip, mMemory[i].iov_len - skip};
      skip = 0;
    }
    message.msg_iov = left.data();
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT | (mFileBytes > 0 ? MSG_MORE : 0));
    if (sent > 0) {
      mWritten += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return mWritten > 0;
    mResult = boost::system::error_code(sent < 0 ? errno : EPIPE, boost::system::system_category());
    return true;
  }
  // sendfile has no counterpart to MSG_NOSIGNAL, so a closed peer can raise SIGPIPE here; `held`
  // spans the calls and is told of each EPIPE.
  ZqSigpipeHeld held;
  while (true) {
    auto offset = static_cast<off_t>(mFileOffset);
    const ssize_t sent = ::sendfile(socket, mLayer->mBody->File()->Get(), &offset, mFileBytes);
    if (sent > 0) {
      mWritten += static_cast<std::size_t>(sent);
      sBytesFromFiles += static_cast<uint64_t>(sent);
      return true;
    }
    if (sent == 0) {
      ZqPrintError("Websocket: the file of a message's body ended before it");
      mResult = boost::system::errc::make_error_code(boost::system::errc::io_error);
      return true;
    }
    const int failure = errno;
    if (failure == EINTR) continue;
    if (failure == EAGAIN || failure == EWOULDBLOCK) return mWritten > 0;
    if (failure == EPIPE) held.BrokenPipe();
    mResult = boost::system::error_code(failure, boost::system::system_category());
    return true;
  }
}

void DrainingTeardown(boost::beast::role_type role, boost::asio::ip::tcp::socket& socket,
                      boost::system::error_code& error) {
  if (role == boost::beast::role_type::server) socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
  if (error) return;
  const auto end = std::chrono::steady_clock::now() + kTeardownDrainTime;
  std::array<char, 65536> buffer;
  for (;;) {
    // The quiet time starts anew with each round while `end` stays fixed, so a peer that keeps
    // sending cannot prolong the drain. Less than a millisecond left counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(kTeardownQuietTime)));
    if (left.count() <= 0) break;
    pollfd readable{socket.native_handle(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Closing with unread bytes can make TCP reset the connection and lose data the peer has not
    // read yet, hence the reading to the end.
    socket.read_some(boost::asio::buffer(buffer), error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
      error = {};
      continue;
    }
    if (error) {
      if (error != boost::asio::error::eof) return;
      error = {};
      break;
    }
  }
  if (role == boost::beast::role_type::client) socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
  if (error) return;
  socket.close(error);
}

// The overload Beast finds by argument-dependent lookup when its websocket stream closes this
// layer.
void teardown(boost::beast::role_type role, ZqFileSendingSocket& socket, boost::system::error_code& error) {
  DrainingTeardown(role, socket.next_layer(), error);
}

}  // namespace Websocket
