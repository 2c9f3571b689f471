#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ZqDataBlock;
class ZqHeapDataBlock;

// One websocket message, text or binary: the unit every websocket read and write of the system
// exchanges. It holds a shared, read-only heap copy of the message bytes, so copies of the value
// share them. Any thread.
class ZqWebSocketData {
 public:
  enum DataType : int32_t { Text = 0, Binary = 1 };

  // Copies `size` bytes. A null `data` with size 0 gives an empty message; with another size
  // it throws std::runtime_error "Invalid websocket data. Got nullptr.".
  ZqWebSocketData(DataType type, const void* data, unsigned long long size);

  // Takes the block as the message's bytes, without a copy; throws std::invalid_argument for
  // none.
  ZqWebSocketData(DataType type, std::shared_ptr<const ZqHeapDataBlock> payload);

  // A text message of the string's bytes.
  static ZqWebSocketData FromString(const std::string& text);

  bool IsOfType(DataType type) const { return mType == type; }
  DataType GetType() const { return mType; }
  uint64_t Size() const;

  // A text message's bytes up to its first zero byte. Throws std::runtime_error "Cannot
  // extract string data from binary" for a binary message.
  std::string GetString() const;
  // A binary message's bytes (the shared block itself, never empty). Throws std::runtime_error
  // "Cannot extract binary data from string" for a text message.
  std::shared_ptr<const ZqDataBlock> GetBinary() const;
  // The bytes, whatever the type.
  std::shared_ptr<const ZqDataBlock> GetPayload() const;

 private:
  DataType mType;
  std::shared_ptr<const ZqHeapDataBlock> mPayload;
};
