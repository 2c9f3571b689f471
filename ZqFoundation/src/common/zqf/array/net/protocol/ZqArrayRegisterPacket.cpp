#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>

#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/log/ZqLog.h>

#include <cstring>

namespace ZqArrayRegisterPacket {

using ZqArrayFlashPacket::kHeaderSize;
using ZqArrayFlashPacket::Read16;
using ZqArrayFlashPacket::Write16;

std::vector<uint8_t> BuildRequest(int operation, unsigned numBytes, unsigned byteAddr, const uint8_t* image,
                                  size_t blockSize) {
  std::vector<uint8_t> request = ZqArrayFlashPacket::BuildRequest("ZQLf", operation, 0, 0, blockSize);
  Write16(&request[18], kRegisterAccess);
  Write16(&request[28], static_cast<uint16_t>(byteAddr));
  Write16(&request[30], static_cast<uint16_t>(numBytes));
  if (operation == kWrite && numBytes > 0) std::memcpy(&request[kHeaderSize], image + byteAddr, numBytes);
  return request;
}

std::optional<int> EvaluateReply(const std::vector<uint8_t>& request, const uint8_t* reply, size_t received,
                                 bool isReadReset, uint8_t* image, size_t blockSize) {
  const size_t expected = kHeaderSize + blockSize;
  if (received != expected) {
    ZqPrintError("PerformRegisterOperation() Malformed array status packet: Packet size does not match");
    ZqPrintError("PerformRegisterOperation() \tExpected %lu bytes, got %lu bytes.",
                 static_cast<unsigned long>(expected), static_cast<unsigned long>(received));
    return ZqArrayFlashPacket::kFailed;
  }
  if (std::memcmp(reply, "ZQLF", 4) != 0 || Read16(&reply[6]) != Read16(&request[6])) return std::nullopt;
  if (Read16(&reply[20]) == 1) {
    ZqPrintWarning("ReadRegisters() Flash is busy");
    return ZqArrayFlashPacket::kFailed;
  }
  const int operation = Read16(&request[22]);
  if (Read16(&reply[22]) != operation) {
    ZqPrintError("PerformRegisterOperation() reply for operation %u does not answer operation %d", Read16(&reply[22]),
                 operation);
    return ZqArrayFlashPacket::kFailed;
  }
  const uint8_t* payload = reply + kHeaderSize;
  if (operation == kWrite && !isReadReset) {
    const size_t byteAddr = Read16(&request[28]);
    const size_t numBytes = Read16(&request[30]);
    // The exchange never builds such a request; an image shorter than the range has no echo.
    if (byteAddr + numBytes > blockSize) return ZqArrayFlashPacket::kFailed;
    if (numBytes > 0 && std::memcmp(payload + byteAddr, image + byteAddr, numBytes) != 0) {
      ZqPrintWarning(
          "PerformRegisterOperation() The returned data does not match the data sent. byteaddr %d, "
          "numBytes = %d, value0shouldBe = %d, value0is %d",
          static_cast<int>(byteAddr), static_cast<int>(numBytes), image[byteAddr], payload[byteAddr]);
      for (size_t i = 1; i < numBytes; ++i) {
        ZqPrintMessage("value %d should be: %d, is %d", static_cast<int>(i), image[byteAddr + i],
                       payload[byteAddr + i]);
      }
      return ZqArrayFlashPacket::kFailed;
    }
  }
  if (blockSize > 0) std::memcpy(image, payload, blockSize);
  return ZqArrayFlashPacket::kDone;
}

}  // namespace ZqArrayRegisterPacket
