#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What one status reply says about a network array. Passed by value.
struct ZqNetworkArrayInformation {
  std::string address;    // dotted text, the sender of the status reply
  std::string arrayType;  // two characters
  uint8_t firmwareMinor = 0;
  uint8_t firmwareMajor = 0;
  uint8_t firmwareBuild = 0;         // the arrays send 0 for majors 7 and 8 and for 10.0 to 10.9
  uint8_t statusSpare = 0;           // carried, not interpreted
  uint16_t sampleRateCode = 0xFFFF;  // 0, 2: 33075 Hz; 1, 3: 44100 Hz; 0xFFFF: none
  uint16_t flashPageLength = 0;      // bytes of one flash block
  uint16_t flashPagesPerSector = 0;
  uint16_t flashSectorCount = 0;
};

// The discovery's status request "ZQLc" (96 bytes) and status reply "ZQLC" (32 bytes read) on
// UDP port 2054. Multi-byte fields little-endian.
namespace ZqNetArrayStatusPacket {

constexpr int kPort = 2054;
constexpr size_t kRequestSize = 96;
constexpr size_t kReplySize = 32;

// The sequence id: the host octet in its low byte (offset 6), the request counter in its high
// byte (offset 7).
constexpr uint16_t SequenceId(uint8_t hostOctet, uint8_t counter) {
  return static_cast<uint16_t>(hostOctet | (counter << 8));
}

// A zeroed request with the name, the sequence id and request code 1.
std::array<uint8_t, kRequestSize> BuildRequest(uint16_t sequenceId);

// The record a reply carries, with `address` as its sender; none unless `length` is 32 (the
// bytes read of the datagram), the name is "ZQLC" and the sequence id equals `sequenceId`.
std::optional<ZqNetworkArrayInformation> ReadReply(const uint8_t* bytes, size_t length, uint16_t sequenceId,
                                                   const std::string& address);

// The reply an array with this record sends to a request of `sequenceId` (test arrays).
std::array<uint8_t, kReplySize> BuildReply(const ZqNetworkArrayInformation& information, uint16_t sequenceId);

}  // namespace ZqNetArrayStatusPacket
