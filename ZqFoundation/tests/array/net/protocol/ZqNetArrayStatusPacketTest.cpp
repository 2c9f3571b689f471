/*
 * Checks the byte layout of the status request and reply that host and array exchange, and which
 * datagrams the host turns down. A 32-byte reply is built by hand, read into a structure, written
 * again with BuildReply and read a second time. Numbers wider than a byte are stored low byte
 * first. A reply is accepted on its length, its four-character name and the sequence id the caller
 * expects.
 */
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zq_net_array_status_packet_test {

namespace {

// The low byte goes first: 0x0305 is stored as 05 03.
std::vector<uint8_t> Reply(uint16_t sequenceId) {
  std::vector<uint8_t> reply(32, 0xEE);  // the fields the host does not read hold noise
  std::memcpy(reply.data(), "ZQLC", 4);
  reply[6] = sequenceId & 0xFF;
  reply[7] = sequenceId >> 8;
  reply[8] = 'C';
  reply[9] = '2';
  reply[10] = 3;     // minor
  reply[11] = 8;     // major
  reply[12] = 0;     // build
  reply[13] = 0x44;  // spare
  reply[20] = 0x01;  // sample-rate code 1
  reply[21] = 0x00;
  reply[26] = 0x00;  // 1024-byte blocks
  reply[27] = 0x04;
  reply[28] = 0x40;  // 64 blocks a sector
  reply[29] = 0x00;
  reply[30] = 0x20;  // 32 sectors
  reply[31] = 0x00;
  return reply;
}

TEST(ZqNetArrayStatusPacket, BuildsTheRequest) {
  const auto request = ZqNetArrayStatusPacket::BuildRequest(ZqNetArrayStatusPacket::SequenceId(7, 0xFE));
  // All bytes not set below must be 0, so the comparison also catches stray values in the request.
  std::vector<uint8_t> expected(96, 0);
  std::memcpy(expected.data(), "ZQLc", 4);
  expected[6] = 7;
  expected[7] = 0xFE;
  expected[10] = 1;
  EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.end()), expected);
}

TEST(ZqNetArrayStatusPacket, ReadsTheFieldsOfAReply) {
  const auto information = ZqNetArrayStatusPacket::ReadReply(Reply(0x0305).data(), 32, 0x0305, "10.0.0.201");
  ASSERT_TRUE(information);
  EXPECT_EQ(information->address, "10.0.0.201");
  EXPECT_EQ(information->arrayType, "C2");
  EXPECT_EQ(information->firmwareMinor, 3);
  EXPECT_EQ(information->firmwareMajor, 8);
  EXPECT_EQ(information->firmwareBuild, 0);
  EXPECT_EQ(information->statusSpare, 0x44);
  EXPECT_EQ(information->sampleRateCode, 1);
  EXPECT_EQ(information->flashPageLength, 1024);
  EXPECT_EQ(information->flashPagesPerSector, 64);
  EXPECT_EQ(information->flashSectorCount, 32);
  // What an array's reply writes, the host reads back.
  const auto again = ZqNetArrayStatusPacket::BuildReply(*information, 0x0305);
  // The address is not taken from the datagram; the caller hands it in with each read.
  const auto reread = ZqNetArrayStatusPacket::ReadReply(again.data(), again.size(), 0x0305, "10.0.0.201");
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->arrayType, "C2");
  EXPECT_EQ(reread->flashSectorCount, 32);
  EXPECT_EQ(reread->sampleRateCode, 1);
}

TEST(ZqNetArrayStatusPacket, IgnoresDatagramsThatAreNotTheReply) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t length;
  };
  std::vector<uint8_t> otherName = Reply(0x0305);
  otherName[3] = 'c';
  // Differs from the expected 0x0305 in the high byte alone, so comparing only the low byte would
  // let it through.
  const std::vector<uint8_t> otherSequence = Reply(0x0405);
  std::vector<uint8_t> request(96, 0);
  std::memcpy(request.data(), "ZQLc", 4);
  // Bytes 5 and 3 form the expected sequence id 0x0305, which leaves the name, ending in a small
  // c, as the ground for refusal.
  request[6] = 5;
  request[7] = 3;
  const Case cases[] = {
      {"31 bytes", Reply(0x0305), 31},
      {"other name", otherName, 32},
      {"other sequence id", otherSequence, 32},
      {"the host's own request, cut to 32 bytes", request, 32},
      {"nothing", {0}, 0},
  };
  // The length passed on is the case's own, not the vector's size: the 31-byte case still has 32
  // bytes behind its pointer.
  for (const Case& c : cases) {
    EXPECT_FALSE(ZqNetArrayStatusPacket::ReadReply(c.bytes.data(), c.length, 0x0305, "10.0.0.201")) << c.name;
  }
}

}  // namespace

}  // namespace zq_net_array_status_packet_test
