#include <zqf/array/net/video/ZqNetInternalVideoPacket.h>

namespace {

uint64_t ReadLittleEndian(const uint8_t* bytes, std::size_t width) {
  uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

void WriteLittleEndian(uint8_t* bytes, std::size_t width, uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

ZqNetInternalVideoPacket ZqNetInternalVideoPacket::Read(const uint8_t* header) {
  ZqNetInternalVideoPacket packet;
  packet.packetVersion = static_cast<uint16_t>(ReadLittleEndian(header + 4, 2));
  packet.frameTimestamp = static_cast<int64_t>(ReadLittleEndian(header + 6, 8));
  packet.frameId = static_cast<uint32_t>(ReadLittleEndian(header + 14, 4));
  packet.packetIndex = static_cast<uint32_t>(ReadLittleEndian(header + 18, 4));
  packet.payloadLength = static_cast<uint16_t>(ReadLittleEndian(header + 22, 2));
  packet.updateCounter = header[24];
  packet.fragmentFlags = header[25];
  return packet;
}

void ZqNetInternalVideoPacket::Write(uint8_t* header) const {
  WriteLittleEndian(header, 4, 0);
  WriteLittleEndian(header + 4, 2, packetVersion);
  WriteLittleEndian(header + 6, 8, static_cast<uint64_t>(frameTimestamp));
  WriteLittleEndian(header + 14, 4, frameId);
  WriteLittleEndian(header + 18, 4, packetIndex);
  WriteLittleEndian(header + 22, 2, payloadLength);
  header[24] = updateCounter;
  header[25] = fragmentFlags;
}
