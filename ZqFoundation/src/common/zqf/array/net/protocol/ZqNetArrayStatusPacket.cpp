#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>

#include <cstring>

namespace {

uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

void Write16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value & 0xFF);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

namespace ZqNetArrayStatusPacket {

std::array<uint8_t, kRequestSize> BuildRequest(uint16_t sequenceId) {
  std::array<uint8_t, kRequestSize> request{};
  std::memcpy(request.data(), "ZQLc", 4);
  Write16(&request[6], sequenceId);
  Write16(&request[10], 1);
  return request;
}

std::optional<ZqNetworkArrayInformation> ReadReply(const uint8_t* bytes, size_t length, uint16_t sequenceId,
                                                   const std::string& address) {
  if (length != kReplySize || bytes == nullptr) return std::nullopt;
  if (std::memcmp(bytes, "ZQLC", 4) != 0 || Read16(&bytes[6]) != sequenceId) return std::nullopt;
  ZqNetworkArrayInformation information;
  information.address = address;
  information.arrayType.assign(reinterpret_cast<const char*>(&bytes[8]), 2);
  information.firmwareMinor = bytes[10];
  information.firmwareMajor = bytes[11];
  information.firmwareBuild = bytes[12];
  information.statusSpare = bytes[13];
  information.sampleRateCode = Read16(&bytes[20]);
  information.flashPageLength = Read16(&bytes[26]);
  information.flashPagesPerSector = Read16(&bytes[28]);
  information.flashSectorCount = Read16(&bytes[30]);
  return information;
}

std::array<uint8_t, kReplySize> BuildReply(const ZqNetworkArrayInformation& information, uint16_t sequenceId) {
  std::array<uint8_t, kReplySize> reply{};
  std::memcpy(reply.data(), "ZQLC", 4);
  Write16(&reply[6], sequenceId);
  for (size_t i = 0; i < 2 && i < information.arrayType.size(); ++i) {
    reply[8 + i] = static_cast<uint8_t>(information.arrayType[i]);
  }
  reply[10] = information.firmwareMinor;
  reply[11] = information.firmwareMajor;
  reply[12] = information.firmwareBuild;
  reply[13] = information.statusSpare;
  Write16(&reply[20], information.sampleRateCode);
  Write16(&reply[26], information.flashPageLength);
  Write16(&reply[28], information.flashPagesPerSector);
  Write16(&reply[30], information.flashSectorCount);
  return reply;
}

}  // namespace ZqNetArrayStatusPacket
