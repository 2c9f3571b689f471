/*
 * Supplies the fallback for sending messages made of a head and an optional body: each pair is
 * joined into one block and passed to WriteBinary.
 */
#include "zqf/network/websocket/ZqWebSocket.h"

#include <zqf/memory/ZqHeapDataBlock.h>

#include "zqf/network/websocket/internal/ZqFileSendingSocket.h"

#include <cstring>
#include <stdexcept>

uint64_t ZqWebSocketBytesSentFromFiles() { return Websocket::ZqFileSendingSocket::BytesSentFromFiles(); }

uint64_t ZqWebSocketMessageParts::Size() const {
  if (!head) throw std::invalid_argument("ZqWebSocketMessageParts: no head");
  return head->Size() + (body ? body->Size() : 0);
}

zqf::Observable<bool> ZqWebSocket::WriteBinaryMessages(const std::vector<ZqWebSocketMessageParts>& messages) {
  // An empty list returns this flag, already true; otherwise the caller gets the last message's
  // flag only.
  zqf::Observable<bool> written = std::make_shared<const std::atomic<bool>>(true);
  for (const ZqWebSocketMessageParts& message : messages) {
    if (!message.body) {
      written = WriteBinary(message.head);
      continue;
    }
    const uint64_t headSize = message.head ? message.head->Size() : 0;
    // Size() throws for a body without a head, by which time the earlier messages have already
    // gone to WriteBinary.
    auto joined = ZqHeapDataBlock::Create(static_cast<unsigned long>(message.Size()));
    auto* bytes = static_cast<uint8_t*>(joined->Data());
    if (headSize != 0) std::memcpy(bytes, message.head->Data(), headSize);
    if (message.body->Size() != 0) std::memcpy(bytes + headSize, message.body->Data(), message.body->Size());
    written = WriteBinary(std::move(joined));
  }
  return written;
}
