/*
 * Pins the bytes of UBX frames, the checks made on a receiver's replies, and the text form of
 * headers and messages. Requests are built with the Create functions and compared with literal
 * bytes, then replies built by hand are passed to the Check functions. A refused reply has to give
 * false and log its own warning, so the tests tell which check refused it.
 */
#include <zqf/ublox/UbxProtocol.h>

#include <gtest/gtest.h>

#include "support/ZqLogCapture.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ubx_protocol_test {

namespace {

using UbxProtocol::Info;
using UbxProtocol::Message;

std::vector<unsigned char> Bytes(std::initializer_list<unsigned> values) {
  return std::vector<unsigned char>(values.begin(), values.end());
}

TEST(UbxProtocolTest, FramesCarryTheFletcherChecksum) {
  // The checksum runs from the class byte to the end of the payload, here 05 01 02 00 06 8A. The
  // first sum goes 05, 06, 08, 08, 0E, 98; the second adds up those sums and goes 05, 0B, 13, 1B,
  // 29, C1.
  EXPECT_EQ(Message(Info(0x05, 0x01, 2), Bytes({0x06, 0x8A})).GetFrame(),
            Bytes({0xB5, 0x62, 0x05, 0x01, 0x02, 0x00, 0x06, 0x8A, 0x98, 0xC1}));
  EXPECT_EQ(UbxProtocol::CreateCfgValGetMsg({}).GetFrame(),
            Bytes({0xB5, 0x62, 0x06, 0x8B, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x95, 0x15}));
  EXPECT_EQ(UbxProtocol::CreateCfgValGetMsg(Bytes({0x01, 0x00, 0x21, 0x30})).GetFrame(),
            Bytes({0xB5, 0x62, 0x06, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x21, 0x30, 0xEB, 0x07}));
  // The item is key 0x30210001 with value 1000 (0x03E8), both low byte first. Four leading payload
  // bytes and six item bytes make the length 10, and sync, header and checksum add 8 to give 18.
  const Message set = UbxProtocol::CreateCfgValSetMsg(Bytes({0x01, 0x00, 0x21, 0x30, 0xE8, 0x03}));
  EXPECT_EQ(set.GetPayload(), Bytes({0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x21, 0x30, 0xE8, 0x03}));
  EXPECT_EQ(set.GetInfo().Length(), 10);
  EXPECT_EQ(set.GetFrame().size(), 18u);
}

TEST(UbxProtocolTest, ChecksTheAcknowledgementOfTheMessageSent) {
  const Message set = UbxProtocol::CreateCfgValSetMsg({});
  const Message get = UbxProtocol::CreateCfgValGetMsg({});
  struct Case {
    Message reply;
    const Message* sent;
    bool ok;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {Message(Info(0x05, 0x01, 2), Bytes({0x06, 0x8A})), &set, true, ""},
      {Message(Info(0x05, 0x01, 2), Bytes({0x06, 0x8B})), &get, true, ""},
      {Message(Info(0x05, 0x01, 2), Bytes({0x06, 0x8B})), &set, false, "UBX msg payload has incorrect class and id"},
      {Message(Info(0x05, 0x00, 2), Bytes({0x06, 0x8A})), &set, false, "UBX msg id is not UBX_ACK_ACK"},
      {Message(Info(0x06, 0x01, 2), Bytes({0x06, 0x8A})), &set, false, "UBX msg class is not UBX_ACK"},
  };
  for (const Case& c : cases) {
    ZqLogCapture log;
    EXPECT_EQ(UbxProtocol::CheckAckResponseMsg(c.reply, *c.sent), c.ok) << c.warning;
    EXPECT_EQ(log.CountAt(2, c.warning), c.ok ? 0u : 1u) << c.warning;
  }
  // A payload too short to hold both class and id throws instead of returning false.
  EXPECT_THROW(UbxProtocol::CheckAckResponseMsg(Message(Info(0x05, 0x01, 1), Bytes({0x06})), set), std::out_of_range);
}

TEST(UbxProtocolTest, ChecksTheValuesOfAGetReply) {
  const std::vector<unsigned char> expected = Bytes({0x01, 0x00, 0x21, 0x30, 0xE8, 0x03, 0x03, 0x00, 0x21, 0x20, 0x01});
  // Builds a get reply whose length field always fits its data, so that a case fails for the field
  // it changes and not for a broken header. `skipped` fills the low byte of a two-byte field.
  auto reply = [&](unsigned id, unsigned version, unsigned layer, unsigned skipped, std::vector<unsigned char> data) {
    std::vector<unsigned char> payload = Bytes({version, layer, skipped, 0x00});
    payload.insert(payload.end(), data.begin(), data.end());
    return Message(Info(0x06, static_cast<uint8_t>(id), static_cast<uint16_t>(payload.size())), payload);
  };
  std::vector<unsigned char> short_ = expected;
  // Six of the eleven bytes are exactly the first item, so the cut falls between items and only
  // the size tells.
  short_.resize(6);
  std::vector<unsigned char> differing = expected;
  differing.back() = 0x00;
  struct Case {
    Message reply;
    std::string warning;  // empty: accepted
  };
  // The wrong class and wrong layer cases carry no data either, yet expect their own warnings:
  // those checks have to come before the size comparison.
  const std::vector<Case> cases = {
      {reply(0x8B, 1, 0, 0, expected), ""},
      {Message(Info(0x05, 0x8B, 4), Bytes({1, 0, 0, 0})), "UBX msg class is not UBX_CFG"},
      {reply(0x8A, 1, 0, 0, expected), "UBX msg id is not UBX_CFG_VALGET"},
      {reply(0x8B, 0, 0, 0, expected), "Payload version is not 0x01"},
      {reply(0x8B, 1, 2, 0, {}), "Layer is not RAM"},
      {reply(0x8B, 1, 0, 1, expected), "Number of configuration items skipped is not 0x0000"},
      {reply(0x8B, 1, 0, 0, short_), "Inncorect size beetween ubx msg payload and validation data vector"},
      {reply(0x8B, 1, 0, 0, differing), "Payload data config is not equal validation data vector"},
  };
  for (const Case& c : cases) {
    ZqLogCapture log;
    EXPECT_EQ(UbxProtocol::CheckCfgValGetResponseMsg(c.reply, expected), c.warning.empty()) << c.warning;
    if (!c.warning.empty()) {
      EXPECT_EQ(log.CountAt(2, c.warning), 1u) << c.warning;
    }
  }
  // Nothing expected and nothing returned counts as a match.
  EXPECT_TRUE(UbxProtocol::CheckCfgValGetResponseMsg(reply(0x8B, 1, 0, 0, {}), {}));
}

TEST(UbxProtocolTest, WritesHeadersAndMessagesAsLowerCaseHexadecimal) {
  std::ostringstream text;
  // The closing 255 must print in decimal, which shows that the operators leave no hexadecimal
  // format behind on the stream.
  text << Info(0x06, 0x8B, 88) << "|" << UbxProtocol::CreateCfgValGetMsg(Bytes({0x01, 0x00, 0x21, 0x30})) << "|" << 255;
  EXPECT_EQ(
      text.str(),
      "Class=0x06, ID=0x8b, Length=88|UBX: Sync=0xb562, Class=0x06, ID=0x8b, Length=8, Payload=0x0000000001002130, "
      "Checksum=0xeb07|255");
}

}  // namespace

}  // namespace ubx_protocol_test
