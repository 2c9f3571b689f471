// Feeds arbitrary datagrams to the evaluation of a flash reply. The first byte picks the block
// size (0 to 63), the operation (read, write, erase) and whether the block is hashed; the next
// two bytes are the sector and block; the rest is the datagram. A done hashed read must have
// copied a payload whose checksum the datagram carried; nothing may be read or written beyond
// the buffers.
#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t blockSize = data[0] & 0x3F;
  const int operations[] = {ZqArrayFlashPacket::kRead, ZqArrayFlashPacket::kWrite, ZqArrayFlashPacket::kErase,
                            ZqArrayFlashPacket::kRead};
  const int operation = operations[(data[0] >> 6) & 0x3];
  const bool hashed = (data[1] & 0x80) != 0 && operation != ZqArrayFlashPacket::kErase;
  const int sector = data[1] & 0x7F;
  const int block = operation == ZqArrayFlashPacket::kErase ? 0 : data[2];
  std::vector<uint8_t> request = ZqArrayFlashPacket::BuildRequest("ZQLg", operation, sector, block, blockSize);
  ZqArrayFlashPacket::Write16(&request[6], 0x0701);
  for (size_t i = 0; i < blockSize; ++i) request[ZqArrayFlashPacket::kHeaderSize + i] = static_cast<uint8_t>(i);

  const size_t received = size - 3;
  // The receive buffer: one byte more than a reply, as the exchange reads.
  std::vector<uint8_t> reply(ZqArrayFlashPacket::kHeaderSize + blockSize + 1, 0);
  std::memcpy(reply.data(), data + 3, received < reply.size() ? received : reply.size());
  const size_t counted = received < reply.size() ? received : reply.size();
  std::vector<uint8_t> out(blockSize, 0);
  const auto result = ZqArrayFlashPacket::EvaluateReply(request, reply.data(), counted, hashed, out.data(), blockSize);
  if (!result) return 0;
  if (*result < 0 || *result > 3) __builtin_trap();
  if (*result == ZqArrayFlashPacket::kDone && hashed && operation == ZqArrayFlashPacket::kRead) {
    const uint8_t* payload = reply.data() + ZqArrayFlashPacket::kHeaderSize;
    if (blockSize < 4 || ZqArrayFlashPacket::Checksum(out.data(), blockSize - 4) !=
                             ZqArrayFlashPacket::Read32(payload + blockSize - 4)) {
      __builtin_trap();
    }
  }
  return 0;
}
