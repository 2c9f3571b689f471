// Feeds arbitrary bytes as one block of a "GNSS_1_0" position stream to ZqGnssPacketGen1, as the
// stream's readers rebuild packets from blocks. Whatever the bytes:
// - a packet is read exactly when the header version is 1, the type is known and the body of the
//   type fits the block; every other block is refused with a standard exception;
// - a packet read is written back (ConvertToDataBlock) as the block's own leading bytes (a
//   heading padded with zeros to 62 bytes), and that block reads as the same packet again.
#include <zqf/geopos/ZqGnssPacketGen1.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace {

// The size of the packet the block holds, or none when it must be refused.
std::optional<size_t> PacketSize(const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 1) return std::nullopt;
  size_t needed = 0;
  switch (data[1]) {
    case 0:
      needed = 62;
      break;
    case 1:
      needed = 20;
      break;
    case 2:
      needed = size >= 4 ? 4 + 27 * static_cast<size_t>(data[2]) : 4;
      break;
    default:
      return std::nullopt;
  }
  if (size < needed) return std::nullopt;
  return needed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto block = ZqHeapDataBlock::CreateByCopyingData(data, size);
  const std::optional<size_t> expected = PacketSize(data, size);
  std::optional<ZqGnssPacketGen1> packet;
  try {
    packet.emplace(block);
  } catch (const std::exception&) {
  }
  if (packet.has_value() != expected.has_value()) __builtin_trap();
  if (!packet) return 0;
  if (packet->GetPacketType() != data[1]) __builtin_trap();

  const auto written = packet->ConvertToDataBlock();
  const auto* bytes = static_cast<const uint8_t*>(written->Data());
  const size_t blockSize = data[1] == 1 ? 62 : *expected;
  if (written->Size() != blockSize || std::memcmp(bytes, data, *expected) != 0) __builtin_trap();
  if (!std::all_of(bytes + *expected, bytes + blockSize, [](uint8_t b) { return b == 0; })) __builtin_trap();

  const ZqGnssPacketGen1 again(written);
  const auto rewritten = again.ConvertToDataBlock();
  if (rewritten->Size() != written->Size() || std::memcmp(rewritten->Data(), bytes, blockSize) != 0) __builtin_trap();
  return 0;
}
