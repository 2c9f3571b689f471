#pragma once

// The buffer a websocket connection reads its messages into. Private to the network families: it
// brings Boost.Asio.

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <memory>

class ZqHeapDataBlock;

namespace Websocket {

// The dynamic buffer of the stream's message reads. The stream asks for the rest of a frame at
// once when its header has been read, so that a message of one frame takes one block of its
// size; a message of several frames, or a compressed one, grows it by doubling. Each message is
// taken as a block of its own: when the buffer's room is above `keptBytes`, the room itself
// becomes the message's block, without a copy, and the buffer starts afresh; otherwise the bytes
// are copied and the room stays for the next message. So a connection keeps at most `keptBytes`
// between messages. Used on the connection's strand only.
class ZqWebSocketReadBuffer {
 public:
  using const_buffers_type = boost::asio::const_buffer;
  using mutable_buffers_type = boost::asio::mutable_buffer;

  static constexpr std::size_t kDefaultKeptBytes = std::size_t{64} << 10;

  explicit ZqWebSocketReadBuffer(std::size_t keptBytes = kDefaultKeptBytes);
  ~ZqWebSocketReadBuffer();
  ZqWebSocketReadBuffer(const ZqWebSocketReadBuffer&) = delete;
  ZqWebSocketReadBuffer& operator=(const ZqWebSocketReadBuffer&) = delete;

  // The dynamic buffer's operations (Boost.Asio's DynamicBuffer, first version). prepare throws
  // std::length_error past max_size() and std::bad_alloc when no memory is left.
  std::size_t size() const noexcept { return mEnd - mBegin; }
  std::size_t max_size() const noexcept;
  std::size_t capacity() const noexcept { return mCapacity; }
  const_buffers_type data() const noexcept { return {mData + mBegin, size()}; }
  mutable_buffers_type prepare(std::size_t bytes);
  void commit(std::size_t bytes) noexcept;
  void consume(std::size_t bytes) noexcept;

  // The first `bytes` bytes (at most size()) as a block of their own; they leave the buffer.
  // Throws std::bad_alloc when a copy finds no memory.
  std::shared_ptr<ZqHeapDataBlock> Take(std::size_t bytes);

 private:
  std::size_t mKeptBytes;
  char* mData = nullptr;  // from malloc or realloc
  std::size_t mCapacity = 0;
  std::size_t mBegin = 0;     // of the readable bytes
  std::size_t mEnd = 0;       // of the readable bytes
  std::size_t mPrepared = 0;  // end of the room handed out by the last prepare
};

}  // namespace Websocket
