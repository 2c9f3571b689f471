// Feeds arbitrary datagrams to the picture reassembly of a network array's internal camera. The
// first byte sets the frame buffer to 1050 + 64 * byte bytes; then each record of 31 bytes makes
// one datagram: a control byte (bit 0: one byte short, bit 1: the read ends after it), the
// 26-byte header and 4 bytes written as the last four payload bytes (the trailer of a last
// fragment); the other payload bytes repeat the control byte. Every picture must be a JPEG file
// (FF D8 ... FF D9) whose scan lies within the payload received since the previous picture, or a
// raw frame payload no longer than that; the buffer must stay within its limit.
#include <zqf/array/net/video/ZqNetInternalVideoFrameReader.h>
#include <zqf/array/net/video/ZqNetInternalVideoPacket.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

using Packet = ZqNetInternalVideoPacket;
constexpr std::size_t kRecordLength = 1 + Packet::kHeaderLength + 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t bufferBytes = Packet::kDatagramLength + 64u * data[0];
  ZqNetInternalVideoFrameReader reader(bufferBytes);
  const uint8_t* record = data + 1;
  std::size_t records = (size - 1) / kRecordLength;
  bool endRead = false;
  uint16_t lastVersion = 0;
  // Payload bytes received since the last picture or receive failure.
  std::size_t payloadSince = 0;
  const auto receive = [&](uint8_t* destination, std::size_t capacity) -> std::size_t {
    if (records == 0) throw std::runtime_error("no more datagrams");
    const uint8_t control = record[0];
    const Packet packet = Packet::Read(record + 1);
    std::memset(destination, control, capacity);
    std::memcpy(destination, record + 1, Packet::kHeaderLength);
    const std::size_t payload = std::min<std::size_t>(packet.payloadLength, Packet::kPayloadCapacity);
    if (payload >= 4)
      std::memcpy(destination + Packet::kHeaderLength + payload - 4, record + 1 + Packet::kHeaderLength, 4);
    payloadSince += payload;
    lastVersion = packet.packetVersion;
    endRead = (control & 0x02) != 0;
    record += kRecordLength;
    --records;
    const std::size_t length = (control & 0x01) != 0 ? Packet::kDatagramLength - 1 : Packet::kDatagramLength;
    return std::min(length, capacity);
  };
  while (records > 0) {
    endRead = false;
    std::optional<ZqNetInternalVideoFrameReader::Picture> picture;
    try {
      picture = reader.ReadPicture(receive, [&] { return !endRead; });
    } catch (const std::runtime_error&) {
    }
    if (reader.Fill() > reader.FrameBufferBytes()) __builtin_trap();
    if (reader.FrameBufferBytes() > bufferBytes * ZqNetInternalVideoFrameReader::kMaximumGrowth) __builtin_trap();
    if (!picture) {
      if (reader.Fill() == 0 && !reader.InSync()) payloadSince = 0;
      continue;
    }
    const auto* bytes = static_cast<const uint8_t*>(picture->frame->Data());
    const std::size_t length = picture->frame->Size();
    if (lastVersion == 2) {
      if (length > payloadSince) __builtin_trap();
    } else {
      if (length < 621 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[length - 2] != 0xFF ||
          bytes[length - 1] != 0xD9) {
        __builtin_trap();
      }
      if (length - 621 + Packet::kTrailerLength > payloadSince) __builtin_trap();
    }
    payloadSince = 0;
  }
  return 0;
}
