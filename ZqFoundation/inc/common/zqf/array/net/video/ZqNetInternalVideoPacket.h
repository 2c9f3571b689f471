#pragma once

#include <cstddef>
#include <cstdint>

// One datagram of a generation-2 array's internal camera stream: a 26-byte header and 1024
// payload bytes, of which the first payloadLength count. Little-endian. The payloads of one
// picture, in packet order, form its frame payload; in packet version 1 that ends with a 4-byte
// trailer (validBytes in 3 bytes, then the status byte). A plain value; any thread.
struct ZqNetInternalVideoPacket {
  static constexpr int kPort = 2053;
  static constexpr std::size_t kDatagramLength = 1050;
  static constexpr std::size_t kHeaderLength = 26;
  static constexpr std::size_t kPayloadCapacity = 1024;
  static constexpr std::size_t kTrailerLength = 4;
  // fragmentFlags: more fragments follow; 0 marks the last fragment.
  static constexpr uint8_t kMoreFragments = 0x80;

  uint16_t packetVersion = 1;  // 1: scan data with trailer, 2: the frame payload as it stands
  int64_t frameTimestamp = 0;  // nanoseconds since 1970-01-01 UTC
  uint32_t frameId = 0;
  uint32_t packetIndex = 0;  // 0 for the first packet of a picture
  uint16_t payloadLength = 0;
  uint8_t updateCounter = 0;
  uint8_t fragmentFlags = 0;

  // Reads the header fields from kHeaderLength bytes (bytes 0 to 3 are not read).
  static ZqNetInternalVideoPacket Read(const uint8_t* header);
  // Writes the header fields to kHeaderLength bytes; bytes 0 to 3 become 0.
  void Write(uint8_t* header) const;
};
