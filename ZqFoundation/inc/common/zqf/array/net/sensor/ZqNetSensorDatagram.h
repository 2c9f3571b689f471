#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

class ZqDataBlock;

// The sensor datagrams that generation-2 network arrays multicast to port 2048, and the sensor
// blocks made of them. Multi-byte fields little-endian:
//
//   offset 0, 4 bytes   not read
//   offset 4, 2 bytes   protocol: kRecordProtocol or kReadingProtocol
//   offset 6, 8 bytes   array time of the readings, unsigned nanoseconds (the block's time)
//
// Record protocol, from offset 14: a 16-bit record count n and n records of kRecordSize bytes,
// passed on uninterpreted (the array's SensorDescription decodes them).
//
// Reading protocol, from offset 16 (14 and 15 are not read): readings one after another, each a
// 16-bit descriptor and s + 1 value bytes. Descriptor bits 0-9: the sensor number; bit 11: the
// reading goes into the block; bits 12-14: the size code s; bit 15: the value is signed. Size
// codes: 0 and 1 (1 and 2 bytes) are sign-extended when signed, else zero-extended; 2 (3 bytes)
// is sign-extended from 24 bits when signed; 3 (4 bytes) is always unsigned; 7 (8 bytes) is a
// 64-bit integer, two's complement when signed. Codes 4 to 6 are refused.
//
// Plain functions over the bytes received; any thread.
namespace ZqNetSensorDatagram {

constexpr int kPort = 2048;
// The receive buffer: a longer datagram is cut to this size.
constexpr size_t kLargestDatagram = 2048;
// A datagram of this many bytes or fewer carries no sensor block.
constexpr size_t kHeaderSize = 16;
constexpr uint16_t kRecordProtocol = 1;
constexpr uint16_t kReadingProtocol = 5;
constexpr size_t kRecordSize = 6;

struct SensorBlock {
  ZqTimestamp arrayTime;
  std::shared_ptr<ZqDataBlock> block;
};

// The record block of the first `received` bytes of `datagram`: a window onto it from offset 14
// of 2 + 6 x n bytes, the count followed by the records. None when `received` is at most 16.
// Throws ZqException (InvalidInput) "Wrong protocol for this implementation" for another protocol
// and "Mismatch in sensor stream sensor readLength <16 + 6 x n> != bytesToRead <received>" when the
// records run past the bytes received. `received` must not exceed the block's size.
std::optional<SensorBlock> ReadRecords(const std::shared_ptr<ZqDataBlock>& datagram, size_t received);

// The reading block of the `received` bytes: a new block holding, in the binary key-value form,
// {"sensors": [{"<sensor number>": value}, ...]} with the included readings in datagram order.
// None when `received` is at most 16. Throws ZqException (InvalidInput) "Wrong protocol for this
// implementation" for another protocol, "unknown size, <value bytes>" for size codes 4 to 6, and
// "Mismatch in sensor stream sensor readLength <end of the last whole reading> != bytesToRead
// <received>" when the last reading runs past the bytes received or bytes are left over.
std::optional<SensorBlock> ReadReadings(const uint8_t* bytes, size_t received);

}  // namespace ZqNetSensorDatagram
