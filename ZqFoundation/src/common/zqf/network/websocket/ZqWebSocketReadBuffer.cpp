#include "zqf/network/websocket/internal/ZqWebSocketReadBuffer.h"

#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace Websocket {

ZqWebSocketReadBuffer::ZqWebSocketReadBuffer(std::size_t keptBytes) : mKeptBytes(keptBytes) {}

ZqWebSocketReadBuffer::~ZqWebSocketReadBuffer() { std::free(mData); }

std::size_t ZqWebSocketReadBuffer::max_size() const noexcept { return std::numeric_limits<std::size_t>::max() / 2; }

ZqWebSocketReadBuffer::mutable_buffers_type ZqWebSocketReadBuffer::prepare(std::size_t bytes) {
  const std::size_t held = size();
  if (bytes > max_size() - held) throw std::length_error("ZqWebSocketReadBuffer: too long");
  if (bytes > mCapacity - mEnd) {
    if (mBegin > 0) {
      std::memmove(mData, mData + mBegin, held);
      mBegin = 0;
      mEnd = held;
    }
    if (bytes > mCapacity - mEnd) {
      // Exactly what the frame needs when the stream knows it (the first room of a message, or
      // the rest of its frame); twice the bytes held when it asks piece by piece.
      const std::size_t capacity = std::max(held + bytes, std::min(2 * held, max_size()));
      void* grown = std::realloc(mData, capacity);
      if (grown == nullptr) throw std::bad_alloc();
      mData = static_cast<char*>(grown);
      mCapacity = capacity;
    }
  }
  mPrepared = mEnd + bytes;
  return {mData + mEnd, bytes};
}

void ZqWebSocketReadBuffer::commit(std::size_t bytes) noexcept { mEnd += std::min(bytes, mPrepared - mEnd); }

void ZqWebSocketReadBuffer::consume(std::size_t bytes) noexcept {
  mBegin += std::min(bytes, size());
  if (mBegin == mEnd) mBegin = mEnd = mPrepared = 0;
}

std::shared_ptr<ZqHeapDataBlock> ZqWebSocketReadBuffer::Take(std::size_t bytes) {
  bytes = std::min(bytes, size());
  if (bytes == 0) return std::make_shared<ZqHeapDataBlock>();
  if (mCapacity <= mKeptBytes || mBegin != 0 || bytes != size()) {
    auto block = ZqHeapDataBlock::CreateByCopyingData(mData + mBegin, static_cast<unsigned long>(bytes));
    consume(bytes);
    return block;
  }
  // The room becomes the message's block, cut down to the message's size in place.
  char* data = mData;
  const std::size_t capacity = mCapacity;
  mData = nullptr;
  mCapacity = mBegin = mEnd = mPrepared = 0;
  if (capacity != bytes) {
    if (void* shrunk = std::realloc(data, bytes)) data = static_cast<char*>(shrunk);
  }
  return ZqHeapDataBlock::Adopt(data, static_cast<unsigned long>(bytes));
}

}  // namespace Websocket
