/*
 * Feeds gpsd JSON reports to the MTK3301 and u-blox F9P drivers without a socket and compares
 * packet types, headings and logged warnings. Message turns the text into the key-value list a
 * driver takes, and Types reduces the result to packet type numbers. Both drivers make a position
 * (0) from a TPV report and a packet of type 2 from a SKY report; the u-blox one puts a heading
 * (1) after the position. A report that cannot be parsed gives no packets and one warning, not an
 * exception.
 */
#include <zqf/gpsd/ZqGpsdDriver.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqLogCapture.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

ZqKeyValueList Message(const std::string& json) {
  return ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(json), -1)->GetKeyValueList();
}

std::vector<int> Types(const std::vector<ZqGnssPacketGen1>& packets) {
  std::vector<int> types;
  for (const ZqGnssPacketGen1& packet : packets) types.push_back(packet.GetPacketType());
  return types;
}

// The extra text goes in before the closing brace, so it must be empty or begin with a comma. Mode
// 2 does without altMSL, whereas the mode 3 report in the cases below fails for lack of it.
std::string Tpv(const std::string& extra) {
  return "{\"class\":\"TPV\",\"mode\":2,\"time\":\"2026-12-19T12:35:14.000Z\",\"lat\":1.5,\"lon\":2.5" + extra + "}";
}

TEST(ZqGpsdDriverTest, EachDriverMakesThePacketsOfItsReceiver) {
  struct Case {
    std::string json;
    std::vector<int> mtk;
    std::vector<int> ublox;
    std::size_t warnings;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {Tpv(""), {0}, {0, 1}, 0, ""},
      {"{\"class\":\"SKY\",\"satellites\":[{\"PRN\":4,\"el\":45,\"az\":90,\"ss\":40,\"used\":true}]}", {2}, {2}, 0, ""},
      {"{\"class\":\"DEVICES\",\"devices\":[]}", {}, {}, 0, ""},
      {"{\"class\":\"VERSION\",\"proto_major\":3,\"proto_minor\":14}", {}, {}, 0, ""},
      {"{\"class\":\"WATCH\"}", {}, {}, 0, ""},
      {"{\"class\":\"DEVICE\"}", {}, {}, 0, ""},
      {"{\"class\":\"RTCM3\"}", {}, {}, 0, ""},
      {"{\"class\":\"GST\"}", {}, {}, 0, ""},
      {"{\"class\":\"PPS\"}", {}, {}, 1, "Exception caught when parsing message: "},
      {"{\"device\":\"/dev/ttyS0\"}", {}, {}, 1, "ZqKeyValueList::Get() Invalid key: class"},
      {"{\"class\":\"TPV\",\"mode\":4}",
       {},
       {},
       1,
       "Exception caught when parsing message: ParseMode :: Mode not supported: 4"},
      {"{\"class\":\"TPV\",\"mode\":3,\"lat\":1,\"lon\":2}", {}, {}, 1, "ZqKeyValueList::Get() Invalid key: altMSL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    {
      // The inner block ends this capture before the second driver's begins, so each one sees a
      // single driver's warnings.
      ZqLogCapture log;
      EXPECT_EQ(Types(ZqGpsdMTK3301Driver().ParseGpsdJsonMessage(Message(c.json))), c.mtk);
      EXPECT_EQ(log.Count("ZqGpsdMTK3301Driver :: Exception caught when parsing message: "), c.warnings);
      if (c.warnings > 0) {
        EXPECT_EQ(log.CountAt(2, c.warning), 1u);
        EXPECT_EQ(log.Count("\nMessage:"), 1u) << "the message is quoted";
      }
    }
    ZqLogCapture log;
    EXPECT_EQ(Types(ZqGpsdUbloxF9PDriver().ParseGpsdJsonMessage(Message(c.json))), c.ublox);
    EXPECT_EQ(log.Count("ZqGpsdUbloxF9PDriver :: Exception caught when parsing message: "), c.warnings);
  }
}

TEST(ZqGpsdDriverTest, TheHeadingIsValidForABaselineNearItsExpectedLength) {
  struct Case {
    std::string relative;
    uint8_t valid;
    double heading;
  };
  // The baseline (north, east, down) turned a quarter about the vertical: (-east, north).
  const std::vector<Case> cases = {
      {",\"relN\":0.6,\"relE\":0.0,\"relD\":0.0", 1, std::atan2(0.6, 0.0)},
      {",\"relN\":0.0,\"relE\":-0.6,\"relD\":0.0", 1, 0.0},
      {",\"relN\":0.36,\"relE\":0.48,\"relD\":0.0", 1, std::atan2(0.36, -0.48)},
      {",\"relN\":0.7,\"relE\":0.0,\"relD\":0.0", 0, std::atan2(0.7, 0.0)},
      {",\"relN\":0.0,\"relE\":0.0,\"relD\":0.45", 1, 0.0},
      {",\"relN\":0.0,\"relE\":0.0,\"relD\":0.43", 0, 0.0},
      {"", 0, 0.0},
  };
  // The down part counts towards the length: relD 0.45 alone is valid, 0.43 is not. For relN 0.36
  // and relE 0.48 the length is sqrt(0.1296 + 0.2304) = 0.6, which passes, while 0.7 is too long.
  // The angle is filled in even when valid is 0: relN 0.7 still gives atan2(0.7, 0), a quarter
  // turn.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const auto packets = ZqGpsdUbloxF9PDriver().ParseGpsdJsonMessage(Message(Tpv(c.relative)));
    ASSERT_EQ(Types(packets), (std::vector<int>{0, 1}));
    const auto heading = packets[1].GetHeadingPacket();
    EXPECT_EQ(heading.valid, c.valid);
    // The rotation is computed in single precision.
    EXPECT_NEAR(double{heading.heading}, c.heading, 1e-6);
    EXPECT_EQ(heading.hasTime, 1);
    // The braces make copies, since the EXPECT macros bind references and the packet fields are
    // packed.
    EXPECT_EQ(int64_t{heading.time}, int64_t{packets[0].GetPositionPacket().time});
  }
}

}  // namespace
