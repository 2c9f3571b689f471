/*
 * Checks how gpsd's JSON reports become binary packets: TPV reports give position and heading
 * packets, SKY reports give satellite packets. Each test parses JSON into a key-value list and
 * passes it to the conversion under test, then compares single fields or the packed bytes.
 * Recorded reports cover real input; the short reports written in the tests cover missing members,
 * wrong classes and limits. These conversions produce packet bodies, without the version and type
 * bytes of the stream.
 */
#include "support/ZqErrorText.h"

#include <zqf/geopos/ZqGpsdUtils.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/text/ZqStringUtils.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace zq_gpsd_utils_test {

namespace {

// Packet fields are packed: gtest's assertions take references, so they get a copy.
template <typename T>
T Read(T value) {
  return value;
}

ZqKeyValueList Report(const std::string& json) {
  // Returned by value, so the report does not depend on the parsed root, which is gone once this
  // statement ends.
  return ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(json), 0)->GetKeyValueList();
}

// The packet's bytes as they are stored.
template <typename Packet>
std::string Hex(const Packet& packet) {
  // Reads the object's own memory, so it suits packed structs alone. The satellite wrapper keeps
  // its records in a vector and goes through GetBytes and the overload below.
  return ZqStringUtils::GetHexStringFromBinaryData(&packet, sizeof(Packet));
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  return ZqStringUtils::GetHexStringFromBinaryData(bytes.data(), bytes.size());
}

// Reports recorded from gpsd fed by gpsfake (data/gpsd/record.sh) and the packets Python
// packed from them.
TEST(ZqGpsdUtilsTest, RecordedGpsdReportsBecomeTheirPacketsByteForByte) {
  std::ifstream reports(std::string(ZQ_TEST_DATA_DIR) + "/gpsd/reports.jsonl");
  std::ifstream expected(std::string(ZQ_TEST_DATA_DIR) + "/gpsd/expected.txt");
  ASSERT_TRUE(reports && expected);
  std::string line, want;
  int count = 0;
  // Reports and expected packets are paired line by line. The loop ends with the shorter file, so
  // the count after it is what catches missing lines.
  while (std::getline(reports, line) && std::getline(expected, want)) {
    ++count;
    const ZqKeyValueList report = Report(line);
    EXPECT_EQ(ZqGpsdUtils::ParseDevicePath(report), "/dev/pts/1");
    // This text in place of a packet marks a report that has to be refused for its missing
    // altitude.
    if (want == "TPV missing altMSL") {
      EXPECT_THROW(ZqGpsdUtils::ParseAsPositionPacket(report), std::invalid_argument) << line;
    } else if (ZqGpsdUtils::ParseMessageClass(report) == GpsdMessageClass::TPV) {
      EXPECT_EQ("TPV " + Hex(ZqGpsdUtils::ParseAsPositionPacket(report)), want) << line;
    } else {
      EXPECT_EQ("SKY " + Hex(ZqGpsdUtils::ParseAsSatelliteVisibilityWrapperPacket(report).GetBytes()), want) << line;
    }
  }
  EXPECT_EQ(count, 10);
}

TEST(ZqGpsdUtilsTest, ReadsClassesAndRefusesUnknownOnes) {
  // The position in this list is the numeric value of the enum, from SKY at 0 to GST at 7, so the
  // order matters.
  const char* classes[] = {"SKY", "TPV", "VERSION", "WATCH", "DEVICES", "DEVICE", "RTCM3", "GST"};
  for (int value = 0; value < 8; ++value) {
    EXPECT_EQ(ZqGpsdUtils::ParseMessageClass(ZqKeyValueList{{"class", classes[value]}}), GpsdMessageClass(value));
  }
  EXPECT_THROW(ZqGpsdUtils::ParseMessageClass(ZqKeyValueList{{"class", "ATT"}}), std::out_of_range);
  // A missing class and an unknown one throw different exception types.
  EXPECT_THROW(ZqGpsdUtils::ParseMessageClass(ZqKeyValueList{{"device", "x"}}), std::invalid_argument);
}

TEST(ZqGpsdUtilsTest, PositionFollowsTheMode) {
  struct Case {
    const char* json;
    uint8_t fix, hasHorizontal, hasVertical;
    double latitude, altitude, latitudeError, verticalError;
  };
  // Modes 0 and 1 give fix 0 and leave the position at zero even if one is reported; mode 2 gives
  // 1 and mode 3 gives 2. Altitude is filled from mode 3 on, so the 9 in the third row is dropped.
  // The error values are copied even where their flag stays 0, as with the 4 in the second row and
  // the 5 in the third, so a reader has to look at the flag first. `epy` becomes the latitude
  // error.
  const Case cases[] = {
      {R"({"class":"TPV","mode":1,"lat":1.5,"lon":2.5})", 0, 0, 0, 0, 0, 0, 0},
      {R"({"class":"TPV","mode":0,"epx":3,"epy":4})", 0, 0, 0, 0, 0, 4, 0},
      {R"({"class":"TPV","mode":2,"lat":1.5,"lon":2.5,"altMSL":9,"epx":3,"epy":4,"epv":5})", 1, 1, 0, 1.5, 0, 4, 5},
      {R"({"class":"TPV","mode":3,"lat":1.5,"lon":2.5,"altMSL":9,"epv":5})", 2, 0, 1, 1.5, 9, 0, 5},
      {R"({"class":"TPV","mode":3,"lat":1.5,"lon":2.5,"altMSL":9,"epx":3})", 2, 0, 0, 1.5, 9, 0, 0},
  };
  for (const auto& c : cases) {
    const auto packet = ZqGpsdUtils::ParseAsPositionPacket(Report(c.json));
    EXPECT_EQ(Read(packet.fix), c.fix) << c.json;
    EXPECT_EQ(Read(packet.hasHorizontalError), c.hasHorizontal) << c.json;
    EXPECT_EQ(Read(packet.hasVerticalError), c.hasVertical) << c.json;
    EXPECT_EQ(Read(packet.latitude), c.latitude) << c.json;
    EXPECT_EQ(Read(packet.altitude), c.altitude) << c.json;
    EXPECT_EQ(Read(packet.latitudeError), c.latitudeError) << c.json;
    EXPECT_EQ(Read(packet.verticalError), c.verticalError) << c.json;
    EXPECT_EQ(Read(packet.hasTime), 0);
  }
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [] { ZqGpsdUtils::ParseAsPositionPacket(Report(R"({"class":"TPV","mode":4})")); }),
            "ParseMode :: Mode not supported: 4");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { ZqGpsdUtils::ParseAsPositionPacket(Report(R"({"class":"SKY"})")); }),
            "ParseAsPositionPacket :: Message class is not TPV.");
  // With a fix, both coordinates are required; here the longitude is missing.
  EXPECT_THROW(ZqGpsdUtils::ParseAsPositionPacket(Report(R"({"class":"TPV","mode":2,"lat":1})")),
               std::invalid_argument);
}

TEST(ZqGpsdUtilsTest, UnreadableTimeIsLoggedAndLeftOut) {
  std::vector<std::string> lines;
  SetCustomLogger([&](ZqPrintLevel level, const std::string& line) {
    if (level == 2) lines.push_back(line);
  });
  const auto packet = ZqGpsdUtils::ParseAsPositionPacket(Report(R"({"class":"TPV","mode":1,"time":"yesterday"})"));
  // The logger refers to the local `lines`, so it has to be removed before the test returns.
  SetCustomLogger({});
  EXPECT_EQ(Read(packet.hasTime), 0);
  EXPECT_EQ(Read(packet.time), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ParseDeviceTime :: Failed to parse time string 'yesterday': "), std::string::npos)
      << lines[0];

  const auto time = ZqGpsdUtils::ParseDeviceTime(Report(R"({"time":"2024-01-02T03:04:05.250Z"})"));
  ASSERT_TRUE(time);
  // 1704164645 seconds since 1970 plus the 250 milliseconds, in nanoseconds.
  EXPECT_EQ(time->GetNanoSeconds(), 1704164645250000000LL);
  // A report without a time is no error and yields no value.
  EXPECT_FALSE(ZqGpsdUtils::ParseDeviceTime(ZqKeyValueList()));
}

TEST(ZqGpsdUtilsTest, HeadingComesFromTheRelativeAntennaPosition) {
  const auto report =
      Report(R"({"class":"TPV","mode":3,"relN":1.0,"relE":1.0,"relD":0.0,"time":"1970-01-01T00:00:01Z"})");
  const ZqMatrix3x3<double> identity;
  // The last argument holds the expected antenna distance and its tolerance. The distance measured
  // is the root of 1 + 1, about 1.414: it misses 2.0 by 0.586, more than 0.5, but misses 1.5 by
  // 0.086, within 0.1. The heading, the angle from north towards east, is filled in either way.
  auto packet = ZqGpsdUtils::ParseAsHeadingPacket(report, identity, {2.0, 0.5});
  EXPECT_DOUBLE_EQ(Read(packet.heading), std::numbers::pi / 4);
  EXPECT_EQ(Read(packet.valid), 0);  // 1.414 m measured
  EXPECT_EQ(Read(packet.hasTime), 1);
  EXPECT_EQ(Read(packet.time), 1000000000LL);
  EXPECT_EQ(ZqGpsdUtils::ParseAsHeadingPacket(report, identity, {1.5, 0.1}).valid, 1);
  // Turned by a quarter: north becomes east, east becomes south.
  const ZqMatrix3x3<double> quarter(0, -1, 0, 1, 0, 0, 0, 0, 1);
  EXPECT_DOUBLE_EQ(Read(ZqGpsdUtils::ParseAsHeadingPacket(report, quarter, {1.5, 0.1}).heading),
                   3 * std::numbers::pi / 4);

  // `relD` is left out. The tolerance of 10 would accept the distance, so it is the missing
  // component that makes the heading invalid.
  const auto missing =
      ZqGpsdUtils::ParseAsHeadingPacket(Report(R"({"class":"TPV","relN":1.0,"relE":1.0})"), identity, {0.0, 10.0});
  EXPECT_EQ(Read(missing.valid), 0);
  EXPECT_EQ(Read(missing.heading), 0.0);
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { ZqGpsdUtils::ParseAsHeadingPacket(Report(R"({"class":"GST"})"), identity, {}); }),
            "ParseAsHeadingPacket :: Message class is not TPV.");
}

TEST(ZqGpsdUtilsTest, SatellitesWithoutAMeasureAreSkipped) {
  // PRN 2 has no `ss` and is dropped from both counts, although it is marked as used. PRN 4 has an
  // `ss` of 0 and stays: a zero is a measurement, a missing member is not.
  const auto packet = ZqGpsdUtils::ParseAsSatelliteVisibilityWrapperPacket(Report(
      R"({"class":"SKY","satellites":[{"PRN":1,"az":90,"el":45,"ss":30,"used":true},
          {"PRN":2,"az":180,"el":10,"used":true},{"PRN":300,"az":0,"el":0,"ss":12.5,"used":false},
          {"PRN":4,"az":270,"el":90,"ss":0,"used":true}]})"));
  EXPECT_EQ(Read(packet.count), 3);
  EXPECT_EQ(Read(packet.usedCount), 2);
  ASSERT_EQ(packet.satellites.size(), 3u);
  // Angles arrive in degrees and are stored in radians.
  EXPECT_DOUBLE_EQ(Read(packet.satellites[0].azimuth), std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(Read(packet.satellites[0].elevation), std::numbers::pi / 4);
  // PRN 300 moves up to index 1 in place of the dropped satellite, and it does not fit in a single
  // byte.
  EXPECT_EQ(Read(packet.satellites[1].prn), 300);
  EXPECT_EQ(Read(packet.satellites[1].signalStrength), 12.5);
  // Two count bytes and 27 per satellite, 83 in all.
  EXPECT_EQ(packet.GetBytes().size(), 2u + 3 * 27);
  EXPECT_EQ(ZqGpsdUtils::ParseAsSatelliteVisibilityWrapperPacket(Report(R"({"class":"SKY"})")).GetBytes(),
            (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [] { ZqGpsdUtils::ParseAsSatelliteVisibilityWrapperPacket(Report(R"({"class":"TPV"})")); }),
            "ParseAsSatelliteVisibilityPacketWrapper :: Message class is not SKY.");
}

// A SKY report of `satellites` used satellites with PRNs 1, 2, ..., each measured.
std::string SkyReport(int satellites) {
  std::string json = R"({"class":"SKY","satellites":[)";
  for (int prn = 1; prn <= satellites; ++prn) {
    // JSON allows no trailing comma, so the separator goes before each entry but the first.
    if (prn > 1) json += ",";
    json += R"({"PRN":)" + std::to_string(prn) + R"(,"az":90,"el":45,"ss":30,"used":true})";
  }
  return json + "]}";
}

TEST(ZqGpsdUtilsTest, KeepsAsManySatellitesAsTheCountByteHolds) {
  // The count is one byte, so 255 is the most it can state. Without the limit 256 satellites would
  // wrap to 0 and 300 to 44, and the count would no longer match the records that follow.
  const struct {
    int satellites;
    int kept;
  } cases[] = {{254, 254}, {255, 255}, {256, 255}, {300, 255}, {600, 255}};
  for (const auto& c : cases) {
    const auto packet = ZqGpsdUtils::ParseAsSatelliteVisibilityWrapperPacket(Report(SkyReport(c.satellites)));
    EXPECT_EQ(Read(packet.count), c.kept) << c.satellites;
    EXPECT_EQ(Read(packet.usedCount), c.kept) << c.satellites;
    ASSERT_EQ(packet.satellites.size(), static_cast<std::size_t>(c.kept)) << c.satellites;
    // The PRNs run from 1 upwards, so the last one being equal to the count shows that the first
    // satellites are kept and the later ones dropped.
    EXPECT_EQ(Read(packet.satellites.back().prn), c.kept) << c.satellites;
    const std::vector<uint8_t> bytes = packet.GetBytes();
    ASSERT_EQ(bytes.size(), 2u + 27u * c.kept) << c.satellites;
    EXPECT_EQ(bytes[0], c.kept) << c.satellites;
  }
}

}  // namespace

}  // namespace zq_gpsd_utils_test
