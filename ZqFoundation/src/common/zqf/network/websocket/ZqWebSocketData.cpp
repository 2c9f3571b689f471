/*
 * Holds one websocket message as a typed, shared block of bytes. Both constructors leave mPayload
 * non-null, which the accessors rely on when they dereference it.
 */
#include "zqf/network/websocket/ZqWebSocketData.h"

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstring>
#include <stdexcept>
#include <utility>

ZqWebSocketData::ZqWebSocketData(DataType type, const void* data, unsigned long long size) : mType(type) {
  // A null pointer is accepted with size 0 and gives an empty payload.
  if (data == nullptr && size != 0) {
    throw std::runtime_error("Invalid websocket data. Got nullptr.");
  }
  auto payload = ZqHeapDataBlock::Create(static_cast<unsigned long>(size));
  if (size != 0) std::memcpy(payload->Data(), data, size);
  mPayload = std::move(payload);
}

// Shares the caller's block instead of copying it.
ZqWebSocketData::ZqWebSocketData(DataType type, std::shared_ptr<const ZqHeapDataBlock> payload)
    : mType(type), mPayload(std::move(payload)) {
  if (!mPayload) throw std::invalid_argument("Invalid websocket data. Got no block.");
}

ZqWebSocketData ZqWebSocketData::FromString(const std::string& text) {
  return ZqWebSocketData(Text, text.data(), text.size());
}

uint64_t ZqWebSocketData::Size() const { return mPayload->Size(); }

std::string ZqWebSocketData::GetString() const {
  if (mType != Text) throw std::runtime_error("Cannot extract string data from binary");
  const char* bytes = static_cast<const char*>(mPayload->Data());
  const size_t size = static_cast<size_t>(mPayload->Size());
  // The text ends at the first zero byte: for the five bytes "ab\0cd" this returns "ab", though
  // Size() still says 5. An empty payload is not searched.
  const void* zero = size == 0 ? nullptr : std::memchr(bytes, 0, size);
  return std::string(bytes, zero == nullptr ? size : static_cast<size_t>(static_cast<const char*>(zero) - bytes));
}

std::shared_ptr<const ZqDataBlock> ZqWebSocketData::GetBinary() const {
  if (mType != Binary) throw std::runtime_error("Cannot extract binary data from string");
  return mPayload;
}

// Unlike GetBinary, works for either type.
std::shared_ptr<const ZqDataBlock> ZqWebSocketData::GetPayload() const { return mPayload; }
