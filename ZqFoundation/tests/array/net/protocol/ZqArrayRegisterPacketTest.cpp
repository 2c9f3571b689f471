/*
 * Tests how register requests to an array are built and how its replies are judged, purely on byte
 * buffers without a network. A packet is a 32-byte header and a payload of one register block,
 * here 64 bytes. BuildRequest() puts the bytes to write at the start of the payload, while a reply
 * carries the whole block, so its bytes are found by their register address. EvaluateReply() first
 * decides whether a packet answers the request at all, then whether it succeeded, and on success
 * copies the block into the caller's image.
 */
#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>
#include <zqf/log/ZqLog.h>

#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zq_array_register_packet_test {

namespace {

constexpr size_t kBlockSize = 64;

std::string Hex(const uint8_t* bytes, size_t length) {
  std::string text;
  // Four characters hold a space, two hex digits and the closing zero.
  char digits[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof(digits), i == 0 ? "%02x" : " %02x", bytes[i]);
    text += digits;
  }
  return text;
}

// With seed 1 the values run from 1 to 1 + 3 * 63 = 190 without repeating, so a byte taken from a
// wrong address shows.
std::vector<uint8_t> Image(uint8_t seed) {
  std::vector<uint8_t> image(kBlockSize);
  for (size_t i = 0; i < kBlockSize; ++i) image[i] = static_cast<uint8_t>(seed + 3 * i);
  return image;
}

// The array's answer to a request: its name "ZQLF", the request's header and `image` as payload.
std::vector<uint8_t> ReplyTo(const std::vector<uint8_t>& request, const std::vector<uint8_t>& image) {
  // Copying the request's header carries over its identifier and operation, so an unspoiled reply
  // matches its request.
  std::vector<uint8_t> reply(request.begin(), request.begin() + ZqArrayFlashPacket::kHeaderSize);
  std::memcpy(reply.data(), "ZQLF", 4);
  reply.insert(reply.end(), image.begin(), image.end());
  reply.push_back(0);  // the receive buffer is one byte longer than a reply
  return reply;
}

}  // namespace

TEST(ZqArrayRegisterPacket, BuildsRequestsOfTheRegisterAccess) {
  const std::vector<uint8_t> image = Image(1);
  struct Case {
    const char* name;
    int operation;
    unsigned numBytes, byteAddr;
    const char* header;
    const char* payloadStart;  // the first four payload bytes
  };
  // In the header, byte 22 holds the operation, byte 28 the address and byte 30 the count. Three
  // bytes at 61 reach exactly the end of the 64-byte block: 1 + 3 * 61 = 184, 187 and 190 are b8,
  // bb and be.
  const Case cases[] = {
      {"read", 1, 0, 0,
       "5a 51 4c 66 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00",
       "00 00 00 00"},
      // Byte 40 of the image (1 + 3 * 40 = 121) goes to payload byte 0.
      {"write one byte at 40", 2, 1, 40,
       "5a 51 4c 66 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 00 00 28 00 01 00",
       "79 00 00 00"},
      {"write three bytes at 61", 2, 3, 61,
       "5a 51 4c 66 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 00 00 3d 00 03 00",
       "b8 bb be 00"},
      // A read carries its range but no bytes.
      {"read with a range", 1, 2, 5,
       "5a 51 4c 66 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 05 00 02 00",
       "00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request =
        ZqArrayRegisterPacket::BuildRequest(c.operation, c.numBytes, c.byteAddr, image.data(), kBlockSize);
    // The pointer reads below need the full length, so a wrong size has to end the test here.
    ASSERT_EQ(request.size(), 32 + kBlockSize);
    EXPECT_EQ(Hex(request.data(), 32), c.header);
    EXPECT_EQ(Hex(request.data() + 32, 4), c.payloadStart);
    // The rest of the payload must be zero, which shows that no other image bytes are sent along.
    EXPECT_EQ(std::vector<uint8_t>(request.begin() + 36, request.end()), std::vector<uint8_t>(kBlockSize - 4, 0));
  }
}

TEST(ZqArrayRegisterPacket, EvaluatesReplies) {
  auto request = ZqArrayRegisterPacket::BuildRequest(2, 3, 10, Image(1).data(), kBlockSize);
  // Bytes 6 and 7 become 05 and 01. Two cases below change one of them each, and either change
  // must make the reply a foreign one.
  ZqArrayFlashPacket::Write16(&request[6], 0x0501);
  std::vector<uint8_t> echoed = Image(1);
  echoed[60] = 0xEE;  // outside the written range: not compared, taken over
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    size_t received;  // 0: a whole reply
    int expected;     // -1: not the reply to this request
    bool readReset;
    const char* logged;
  };
  // A foreign packet gives no result at all, shown as -1, which is distinct from a failed
  // operation. Lengths below and above 96 are both refused. The echo cases change address 11,
  // inside the written range 10 to 12; the log still starts with address 10, whose 1 + 3 * 10 = 31
  // is right. For a read-reset register the difference is accepted.
  const Case cases[] = {
      {"done", [](std::vector<uint8_t>&) {}, 0, ZqArrayFlashPacket::kDone, false, ""},
      {"other name", [](std::vector<uint8_t>& r) { r[3] = 'f'; }, 0, -1, false, ""},
      {"other identifier", [](std::vector<uint8_t>& r) { r[7] = 6; }, 0, -1, false, ""},
      {"other host octet", [](std::vector<uint8_t>& r) { r[6] = 2; }, 0, -1, false, ""},
      {"busy", [](std::vector<uint8_t>& r) { r[20] = 1; }, 0, ZqArrayFlashPacket::kFailed, false,
       "ReadRegisters() Flash is busy"},
      {"other status", [](std::vector<uint8_t>& r) { r[20] = 2; }, 0, ZqArrayFlashPacket::kDone, false, ""},
      {"other operation", [](std::vector<uint8_t>& r) { r[22] = 1; }, 0, ZqArrayFlashPacket::kFailed, false,
       "does not answer operation 2"},
      // The echoed address and count are not examined.
      {"other range echoed",
       [](std::vector<uint8_t>& r) {
         r[28] = 0;
         r[30] = 9;
       },
       0, ZqArrayFlashPacket::kDone, false, ""},
      {"31 bytes", [](std::vector<uint8_t>&) {}, 31, ZqArrayFlashPacket::kFailed, false,
       "PerformRegisterOperation() \tExpected 96 bytes, got 31 bytes."},
      {"one byte long", [](std::vector<uint8_t>&) {}, 97, ZqArrayFlashPacket::kFailed, false,
       "PerformRegisterOperation() Malformed array status packet: Packet size does not match"},
      {"echo differs", [](std::vector<uint8_t>& r) { r[32 + 11] ^= 1; }, 0, ZqArrayFlashPacket::kFailed, false,
       "The returned data does not match the data sent. byteaddr 10, numBytes = 3, value0shouldBe = 31, value0is 31"},
      {"echo differs, read-reset", [](std::vector<uint8_t>& r) { r[32 + 11] ^= 1; }, 0, ZqArrayFlashPacket::kDone, true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> reply = ReplyTo(request, echoed);
    c.spoil(reply);
    std::vector<uint8_t> image = Image(1);
    ZqPrintMessage("case: %s", c.name);
    ZqLogCapture log;
    const auto result = ZqArrayRegisterPacket::EvaluateReply(
        request, reply.data(), c.received ? c.received : 32 + kBlockSize, c.readReset, image.data(), kBlockSize);
    EXPECT_EQ(result.value_or(-1), c.expected);
    if (*c.logged != 0) {
      EXPECT_EQ(log.Count(c.logged), 1u);
    }
    std::vector<uint8_t> expected = Image(1);
    // Success replaces the whole image, including address 60 outside the written range. In the
    // other cases the image must stay as it was.
    if (c.expected == ZqArrayFlashPacket::kDone) expected.assign(reply.begin() + 32, reply.begin() + 32 + kBlockSize);
    EXPECT_EQ(image, expected);
  }
}

// The written range is 40 to 42, with the values 121, 124 and 127, and the echo is wrong at 41.
// The first byte is logged at level 2 and the further ones at level 3, matching ones included. The
// count of 3 ends the list, so there is no line for value 3.
TEST(ZqArrayRegisterPacket, LogsEachFurtherByteOfAFailedEcho) {
  const std::vector<uint8_t> image = Image(1);
  const auto request = ZqArrayRegisterPacket::BuildRequest(2, 3, 40, image.data(), kBlockSize);
  std::vector<uint8_t> echoed = image;
  echoed[41] = 7;
  const auto reply = ReplyTo(request, echoed);
  std::vector<uint8_t> mine = image;
  ZqLogCapture log;
  EXPECT_EQ(
      ZqArrayRegisterPacket::EvaluateReply(request, reply.data(), 32 + kBlockSize, false, mine.data(), kBlockSize),
      ZqArrayFlashPacket::kFailed);
  EXPECT_EQ(log.CountAt(2, "byteaddr 40, numBytes = 3, value0shouldBe = 121, value0is 121"), 1u);
  EXPECT_EQ(log.CountAt(3, "value 1 should be: 124, is 7"), 1u);
  EXPECT_EQ(log.CountAt(3, "value 2 should be: 127, is 127"), 1u);
  EXPECT_EQ(log.Count("value 3 should be"), 0u);
  EXPECT_EQ(mine, image);
}

}  // namespace zq_array_register_packet_test
