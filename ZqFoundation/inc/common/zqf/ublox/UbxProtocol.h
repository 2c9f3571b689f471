#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

// u-blox's binary UBX protocol, as far as the receiver set-up needs it. A frame on the wire:
//   B5 62, class, id, payload length L (2 bytes, little-endian), L payload bytes, CK_A, CK_B
// with the 8-bit Fletcher checksum over class to the end of the payload. Values; any thread.
namespace UbxProtocol {

// The 4-byte header after the sync bytes, held as one 32-bit value whose little-endian image is
// the header on the wire: class, id, then the payload length.
struct Info {
  uint32_t value = 0;

  Info() = default;
  Info(uint8_t messageClass, uint8_t id, uint16_t length)
      : value(uint32_t{messageClass} | uint32_t{id} << 8 | uint32_t{length} << 16) {}

  uint8_t Class() const { return static_cast<uint8_t>(value); }
  uint8_t Id() const { return static_cast<uint8_t>(value >> 8); }
  uint16_t Length() const { return static_cast<uint16_t>(value >> 16); }
};

constexpr uint8_t kClassAck = 0x05;
constexpr uint8_t kIdAckAck = 0x01;
constexpr uint8_t kClassCfg = 0x06;
constexpr uint8_t kIdCfgValSet = 0x8A;
constexpr uint8_t kIdCfgValGet = 0x8B;

class Message {
 public:
  static constexpr std::array<uint8_t, 2> kSyncArray = {0xB5, 0x62};

  // Copies the payload and builds the frame; the length of `info` is written as given.
  Message(Info info, const std::vector<unsigned char>& payload);

  Info GetInfo() const { return mInfo; }
  const std::vector<unsigned char>& GetPayload() const { return mPayload; }
  // CK_A, then CK_B.
  const std::array<uint8_t, 2>& GetChecksum() const { return mChecksum; }
  // The complete message as sent on the wire.
  const std::vector<unsigned char>& GetFrame() const { return mFrame; }

 private:
  Info mInfo;
  std::vector<unsigned char> mPayload;
  std::array<uint8_t, 2> mChecksum{};
  std::vector<unsigned char> mFrame;
};

// UBX-CFG-VALSET to the RAM layer: payload 00 01 00 00, then the configuration data (key ids
// and values, little-endian).
Message CreateCfgValSetMsg(const std::vector<unsigned char>& configuration);
// UBX-CFG-VALGET from the RAM layer: payload 00 00 00 00, then the 4-byte key ids.
Message CreateCfgValGetMsg(const std::vector<unsigned char>& keys);

// Whether `reply` is the UBX-ACK-ACK of `sent`. The first failed test is logged as a warning
// ("UBX msg class is not UBX_ACK", "UBX msg id is not UBX_ACK_ACK", "UBX msg payload has
// incorrect class and id"). A payload shorter than two bytes throws std::out_of_range.
bool CheckAckResponseMsg(const Message& reply, const Message& sent);
// Whether `reply` is a UBX-CFG-VALGET reply from RAM with no items skipped whose configuration
// data equals `expected` byte for byte (the keys in the order asked); the first failed test is
// logged as a warning. A payload shorter than four bytes throws std::out_of_range.
bool CheckCfgValGetResponseMsg(const Message& reply, const std::vector<unsigned char>& expected);

// "Class=0x06, ID=0x8b, Length=88".
std::ostream& operator<<(std::ostream& stream, Info info);
// "UBX: Sync=0xb562, <info>, Payload=0x<bytes>, Checksum=0x<CK_A CK_B>", lower-case hexadecimal.
std::ostream& operator<<(std::ostream& stream, const Message& message);

}  // namespace UbxProtocol
