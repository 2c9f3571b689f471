// Feeds arbitrary datagrams to the reader of the discovery's status reply. The first two bytes
// are the sequence id the host waits for, the rest is the datagram. An accepted reply must be a
// 32-byte "ZQLC" with that id, and writing its record back must give the same fields.
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t sequenceId = static_cast<uint16_t>(data[0] | (data[1] << 8));
  const uint8_t* datagram = data + 2;
  const size_t length = size - 2;
  const auto information = ZqNetArrayStatusPacket::ReadReply(datagram, length, sequenceId, "10.0.0.201");
  if (!information) return 0;
  if (length != 32 || std::memcmp(datagram, "ZQLC", 4) != 0) __builtin_trap();
  if (information->arrayType.size() != 2 || information->address != "10.0.0.201") __builtin_trap();
  const auto written = ZqNetArrayStatusPacket::BuildReply(*information, sequenceId);
  const auto reread = ZqNetArrayStatusPacket::ReadReply(written.data(), written.size(), sequenceId, "10.0.0.201");
  if (!reread || reread->arrayType != information->arrayType || reread->firmwareMajor != information->firmwareMajor ||
      reread->firmwareMinor != information->firmwareMinor || reread->firmwareBuild != information->firmwareBuild ||
      reread->statusSpare != information->statusSpare || reread->sampleRateCode != information->sampleRateCode ||
      reread->flashPageLength != information->flashPageLength ||
      reread->flashPagesPerSector != information->flashPagesPerSector ||
      reread->flashSectorCount != information->flashSectorCount) {
    __builtin_trap();
  }
  return 0;
}
