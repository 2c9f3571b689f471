#pragma once

#include <cstdint>
#include <cstring>

class ZqUsbDevice;

// The runtime-data message that the host sends to the array's bulk OUT endpoint, little-endian:
//   bytes 0-1  0x0106
//   bytes 2-3  the runtime id; bit 0 set marks a read request
//   bytes 4-5  a write's payload size, or the number of reply bytes a read request wants
//   bytes 6-   a write's payload (a read request is the header alone)
// The reply to a read request arrives raw, without header, on the bulk IN endpoint.
namespace ZqMorvaneRuntimeMessage {

constexpr uint16_t kMarker = 0x0106;
constexpr uint32_t kHeaderSize = 6;
constexpr uint16_t kReadFlag = 0x0001;
constexpr uint8_t kOutEndpoint = 0x05;
constexpr uint8_t kInEndpoint = 0x85;
constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr uint32_t kReadTimeoutMs = 2000;
constexpr uint32_t kFlushTimeoutMs = 500;

inline bool IsReadRequest(uint16_t id) { return (id & kReadFlag) != 0; }

// The size of the message for `id` carrying `length`; computed wide so that no length wraps.
inline uint32_t MessageSize(uint16_t id, uint32_t length) {
  return IsReadRequest(id) ? kHeaderSize : kHeaderSize + length;
}

// Writes the 6 header bytes at `message`.
inline void WriteHeader(uint8_t* message, uint16_t id, uint16_t length) {
  message[0] = static_cast<uint8_t>(kMarker & 0xFF);
  message[1] = static_cast<uint8_t>(kMarker >> 8);
  message[2] = static_cast<uint8_t>(id & 0xFF);
  message[3] = static_cast<uint8_t>(id >> 8);
  message[4] = static_cast<uint8_t>(length & 0xFF);
  message[5] = static_cast<uint8_t>(length >> 8);
}

// From generation 1.1.4 on the header is 16 bytes, little-endian, and carries an offset:
//   bytes 0-1    0x0210
//   bytes 2-3    the runtime id; bit 0 set marks a read request
//   bytes 4-5    a write's payload size, or the number of reply bytes a read request wants
//   bytes 6-11   zero
//   bytes 12-15  the offset: a flash or EEPROM address, a sequence number or 0, by operation
namespace V2 {

constexpr uint16_t kMarker = 0x0210;
constexpr uint32_t kHeaderSize = 16;

inline uint32_t MessageSize(uint16_t id, uint32_t length) {
  return IsReadRequest(id) ? kHeaderSize : kHeaderSize + length;
}

// Writes the 16 header bytes at `message`.
inline void WriteHeader(uint8_t* message, uint16_t id, uint16_t length, uint32_t offset) {
  std::memset(message, 0, kHeaderSize);
  message[0] = static_cast<uint8_t>(kMarker & 0xFF);
  message[1] = static_cast<uint8_t>(kMarker >> 8);
  message[2] = static_cast<uint8_t>(id & 0xFF);
  message[3] = static_cast<uint8_t>(id >> 8);
  message[4] = static_cast<uint8_t>(length & 0xFF);
  message[5] = static_cast<uint8_t>(length >> 8);
  for (int i = 0; i < 4; ++i) message[12 + i] = static_cast<uint8_t>(offset >> (8 * i));
}

}  // namespace V2

// Sends one request to the bulk OUT endpoint in a buffer of `maxSize` bytes, with the 6-byte
// header, or the 16-byte one that carries `address` when `withOffset`. A read request (bit 0 of
// the id) is the header alone. Throws MvException "Writing too much runtime data in one go."
// (code: the request size) when it does not fit the buffer, and "Write runtime data bulk
// transfer returned an unexpected number of bytes." (code: the count moved).
void Send(ZqUsbDevice& device, uint32_t maxSize, bool withOffset, uint16_t id, uint32_t address, const uint8_t* bytes,
          uint32_t length);

}  // namespace ZqMorvaneRuntimeMessage
