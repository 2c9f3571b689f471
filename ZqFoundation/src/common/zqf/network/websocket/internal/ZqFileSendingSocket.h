#pragma once

// The plain TCP socket as the next layer of a server's websocket stream, which sends the bodies
// that lie in files (ZqFileRegionDataBlock) from the file with sendfile. Private to the network
// families: it brings Boost.Asio.

#include <zqf/memory/ZqFileRegionDataBlock.h>

#include "zqf/network/socket/internal/ZqSigpipeHeld.h"
#include "zqf/network/websocket/internal/ZqDrainingTeardown.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace Websocket {

// Everything goes to the socket as it is, except the body of the one message that the
// connection has given a stand-in for: a buffer of the body's size in an address range that is
// reserved for stand-ins and never readable, which the websocket stream writes as any payload
// (a server's frames are not masked, and stand-ins are given only for uncompressed messages).
// A write that reaches the stand-in sends the bytes before it with MSG_MORE and the stand-in's
// bytes from the file with sendfile; its frame header, and the stream's locks that keep control
// frames out of a message, stay the stream's. The stand-in's memory is never read: a read would
// fault rather than send other memory. Used on the connection's strand only.
class ZqFileSendingSocket {
 public:
  using TcpSocket = boost::asio::ip::tcp::socket;
  using executor_type = TcpSocket::executor_type;
  using next_layer_type = TcpSocket;
  using lowest_layer_type = TcpSocket::lowest_layer_type;

  // The longest body a stand-in takes; longer ones are sent from memory.
  static constexpr uint64_t kMaxStandInBytes = uint64_t{1} << 30;

  explicit ZqFileSendingSocket(TcpSocket& socket) : mSocket(socket) {}

  executor_type get_executor() noexcept { return mSocket.get_executor(); }
  TcpSocket& next_layer() noexcept { return mSocket; }
  const TcpSocket& next_layer() const noexcept { return mSocket; }
  lowest_layer_type& lowest_layer() noexcept { return mSocket.lowest_layer(); }

  // The stand-in buffer for `body`, valid until ReleaseStandIn; an empty buffer when the body is
  // empty or too long, or the socket cannot be made non-blocking (the caller then sends its bytes).
  boost::asio::const_buffer StandIn(std::shared_ptr<const ZqFileRegionDataBlock> body);
  void ReleaseStandIn() { mBody.reset(); }

  // Bytes that all such sockets of the process have sent from files.
  static uint64_t BytesSentFromFiles() { return sBytesFromFiles.load(); }

  template <typename Buffers, typename Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    mSocket.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <typename Buffers, typename Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (!mBody) {
      mSocket.async_write_some(buffers, std::forward<Handler>(handler));
      return;
    }
    Write write{*this};
    if (!write.Plan(buffers)) {
      mSocket.async_write_some(buffers, std::forward<Handler>(handler));
      return;
    }
    boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(std::move(write), handler,
                                                                                      mSocket);
  }

 private:
  // The start of the reserved range.
  static const uint8_t* StandInBase();
  // One write that reaches the stand-in: the memory buffers before it, then its bytes from the
  // file. An asynchronous operation of its own, completed on the handler's executor.
  class Write {
   public:
    explicit Write(ZqFileSendingSocket& layer) : mLayer(&layer) {}

    // Takes the buffers up to the stand-in's part; false when none of them lies in the stand-in.
    template <typename Buffers>
    bool Plan(const Buffers& buffers) {
      const uint8_t* base = StandInBase();
      const uint64_t standIn = mLayer->mBody->Size();
      for (auto at = boost::asio::buffer_sequence_begin(buffers); at != boost::asio::buffer_sequence_end(buffers);
           ++at) {
        const boost::asio::const_buffer buffer(*at);
        if (buffer.size() == 0) continue;
        const auto* data = static_cast<const uint8_t*>(buffer.data());
        if (data >= base && data + buffer.size() <= base + standIn) {
          mFileOffset = mLayer->mBody->Offset() + static_cast<uint64_t>(data - base);
          mFileBytes = buffer.size();
          return true;
        }
        // Too many buffers before it: this write sends them alone, a later one the file's bytes.
        if (mPieces == mMemory.size()) return false;
        mMemory[mPieces++] = {const_cast<uint8_t*>(data), buffer.size()};
        mMemoryBytes += buffer.size();
      }
      return false;
    }

    template <typename Self>
    void operator()(Self& self, boost::system::error_code error = {}) {
      switch (mState) {
        case State::Starting:
          if (Attempt()) {
            // Done at once: the handler still runs after the initiating call has returned, next
            // on this thread when it continues the writer's work, as the socket's own writes do.
            // It goes through the socket's executor, not the handler's strand, which would be
            // busy still and hand the rest of its queue to another thread.
            mState = State::Done;
            if (boost_asio_handler_cont_helpers::is_continuation(self)) {
              boost::asio::defer(mLayer->mSocket.get_executor(), std::move(self));
            } else {
              boost::asio::post(mLayer->mSocket.get_executor(), std::move(self));
            }
            return;
          }
          mState = State::Waiting;
          mLayer->mSocket.async_wait(TcpSocket::wait_write, std::move(self));
          return;
        case State::Waiting:
          if (error) {
            self.complete(error, 0);
            return;
          }
          if (!Attempt()) {
            mLayer->mSocket.async_wait(TcpSocket::wait_write, std::move(self));
            return;
          }
          self.complete(mResult, mWritten);
          return;
        case State::Done:
          self.complete(mResult, mWritten);
          return;
      }
    }

   private:
    enum class State { Starting, Waiting, Done };
    // One try without waiting: true when bytes went out or the write failed (mResult), false
    // when the socket had no room for any.
    bool Attempt();

    ZqFileSendingSocket* mLayer;
    std::array<iovec, 8> mMemory{};
    size_t mPieces = 0;
    uint64_t mMemoryBytes = 0;
    uint64_t mFileOffset = 0;
    uint64_t mFileBytes = 0;
    State mState = State::Starting;
    boost::system::error_code mResult;
    std::size_t mWritten = 0;
  };

  TcpSocket& mSocket;
  std::shared_ptr<const ZqFileRegionDataBlock> mBody;
  bool mNonBlocking = false;
  static std::atomic<uint64_t> sBytesFromFiles;
};

// The stream's closing of the connection goes to the socket's, which drains what the peer still
// sends for a while (ZqDrainingTeardown.h).
void teardown(boost::beast::role_type role, ZqFileSendingSocket& socket, boost::system::error_code& error);

template <typename Handler>
void async_teardown(boost::beast::role_type role, ZqFileSendingSocket& socket, Handler&& handler) {
  AsyncDrainingTeardown(role, socket.next_layer(), std::forward<Handler>(handler));
}

}  // namespace Websocket
