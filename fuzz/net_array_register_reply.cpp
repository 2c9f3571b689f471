// Feeds arbitrary datagrams to the evaluation of a generation-2 register reply. The first byte
// picks the block size (0 to 63) and the operation (read, write) and whether the write is
// read-reset; the next two bytes are the register range (byte address, count), kept inside the
// image as the exchange keeps it; the rest is the datagram. A done exchange must hold the
// reply's image, a failed one the caller's image unchanged; nothing may be read or written beyond
// the buffers.
#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t blockSize = data[0] & 0x3F;
  const int operation = (data[0] & 0x40) != 0 ? ZqArrayRegisterPacket::kWrite : ZqArrayRegisterPacket::kRead;
  const bool readReset = (data[0] & 0x80) != 0;
  const unsigned byteAddr = blockSize == 0 ? 0 : data[1] % (blockSize + 1);
  const unsigned numBytes = blockSize == 0 ? 0 : data[2] % (blockSize - byteAddr + 1);

  std::vector<uint8_t> image(blockSize);
  for (size_t i = 0; i < blockSize; ++i) image[i] = static_cast<uint8_t>(i * 5);
  const std::vector<uint8_t> before = image;
  std::vector<uint8_t> request =
      ZqArrayRegisterPacket::BuildRequest(operation, numBytes, byteAddr, image.data(), blockSize);
  ZqArrayFlashPacket::Write16(&request[6], 0x0701);

  const size_t received = size - 3;
  // The receive buffer: one byte more than a reply, as the exchange reads.
  std::vector<uint8_t> reply(ZqArrayFlashPacket::kHeaderSize + blockSize + 1, 0);
  const size_t counted = received < reply.size() ? received : reply.size();
  std::memcpy(reply.data(), data + 3, counted);
  const auto result =
      ZqArrayRegisterPacket::EvaluateReply(request, reply.data(), counted, readReset, image.data(), blockSize);
  if (!result) {
    if (image != before) __builtin_trap();
    return 0;
  }
  if (*result != ZqArrayFlashPacket::kDone && *result != ZqArrayFlashPacket::kFailed) __builtin_trap();
  const uint8_t* payload = reply.data() + ZqArrayFlashPacket::kHeaderSize;
  if (*result == ZqArrayFlashPacket::kDone) {
    if (blockSize > 0 && std::memcmp(image.data(), payload, blockSize) != 0) __builtin_trap();
    // A done write that is not read-reset echoed its range.
    if (operation == ZqArrayRegisterPacket::kWrite && !readReset && numBytes > 0 &&
        std::memcmp(before.data() + byteAddr, payload + byteAddr, numBytes) != 0) {
      __builtin_trap();
    }
  } else if (image != before) {
    __builtin_trap();
  }
  return 0;
}
