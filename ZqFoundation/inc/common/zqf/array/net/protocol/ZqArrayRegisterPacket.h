#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The register exchange of the generation-2 arrays, on the flash exchange's port and packet
// (ZqArrayFlashPacket): request "ZQLf" with register access 1 at offset 18, the operation at 22,
// the first register byte address at 28 and the number of bytes at 30; payload of one block,
// the register image (byte n = register byte address n). The reply "ZQLF" carries the array's
// whole image whatever the operation.
namespace ZqArrayRegisterPacket {

constexpr uint16_t kRegisterAccess = 1;
enum Operation : int { kRead = 1, kWrite = 2 };
// Register byte addresses and counts are below this.
constexpr unsigned kAddressLimit = 256;

// A request of header and blockSize payload bytes; a write carries image bytes byteAddr to
// byteAddr + numBytes - 1 from payload offset 0. The identifier is stamped later. The range
// must lie inside the image (the caller checks it).
std::vector<uint8_t> BuildRequest(int operation, unsigned numBytes, unsigned byteAddr, const uint8_t* image,
                                  size_t blockSize);

// Evaluates one received datagram (`received` bytes of it in `reply`, which holds at least
// blockSize + 32 bytes) against `request`. Empty when the datagram is not the reply to it (other
// name or identifier); otherwise the ZqArrayFlashPacket::Result, with the log lines of a
// failure. A done exchange copies the reply's image (blockSize bytes) to `image`; a write whose
// echo of its range differs fails and leaves `image` alone, unless isReadReset.
std::optional<int> EvaluateReply(const std::vector<uint8_t>& request, const uint8_t* reply, size_t received,
                                 bool isReadReset, uint8_t* image, size_t blockSize);

}  // namespace ZqArrayRegisterPacket
