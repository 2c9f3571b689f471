#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/GnssBlockDecoder.h>
#include <core/stream/block/GpsdBlockDecoder.h>
#include <core/stream/block/MerrowGPSBlockDecoder.h>

#include <zqf/geopos/ZqGnssPacketGen1.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace position_block_decoder_test {

using namespace std::string_literals;

namespace {

constexpr const char* kGpsdWarning = "GpsdBlockDecoder Exception caught when parsing message: ";
constexpr const char* kMerrowWarning =
    "MerrowGPSBlockDecoder Exception caught when parsing message: Data is not in the correct size";
const std::string kRangeError =
    "out_of_range: static std::shared_ptr<ZqDataSubBlock> ZqDataSubBlock::GetSubBlockOf(std::shared_ptr<ZqDataBlock>, "
    "std::size_t, std::size_t) given sub-block range is outside source block";

std::shared_ptr<const ZqDataBlock> BlockOf(const std::vector<uint8_t>& bytes) {
  return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
}

std::shared_ptr<const ZqDataBlock> BlockOf(const std::string& text) {
  return ZqHeapDataBlock::CreateByCopyingData(text.data(), text.size());
}

ZqGnssMessage Decode(GeoPositionBlockDecoder& decoder, std::shared_ptr<const ZqDataBlock> block) {
  // Timestamp and event are not used: the message is the payload's alone.
  return decoder.DecodeToUpdate(ZqTimestamp(123), std::move(block), StreamEvent{StreamEvent::Jumped});
}

ZqGnssMessage DecodeGpsd(const std::string& json) {
  GpsdBlockDecoder decoder;
  return Decode(decoder, BlockOf(json));
}

ZqGnssPacketGen1::PositionPacket Position(uint8_t fix) {
  ZqGnssPacketGen1::PositionPacket packet;
  packet.fix = fix;
  packet.latitude = 59.5;
  packet.longitude = 10.25;
  packet.altitude = 12.5;
  return packet;
}

ZqGnssMessage DecodeGnss(const std::vector<uint8_t>& bytes) {
  GnssBlockDecoder decoder;
  return Decode(decoder, BlockOf(bytes));
}

// A Merrow record of four big-endian doubles.
std::vector<uint8_t> MerrowRecord(double first, double latitude, double longitude, double altitude) {
  std::vector<uint8_t> bytes;
  for (const double value : {first, latitude, longitude, altitude}) {
    const auto bits = std::bit_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<uint8_t>(bits >> shift));
    }
  }
  return bytes;
}

ZqGnssMessage DecodeMerrow(const std::vector<uint8_t>& bytes) {
  MerrowGPSBlockDecoder decoder;
  return Decode(decoder, BlockOf(bytes));
}

// --- the factory --------------------------------------------------------------------------------

TEST(GeoPositionBlockDecoderTest, CreatesTheDecoderThatTheFormatNames) {
  struct Case {
    std::string format;
    std::string decoder;
  };
  for (const Case& c : {Case{"Gpsd_Json_v_3_9", "gpsd"}, Case{"GNSS_1_0", "gnss"}, Case{"Merrow1_0", "merrow"}}) {
    const auto decoder = GeoPositionBlockDecoder::CreateForFormat(BlockSourceFormat::FormatType(c.format));
    ASSERT_TRUE(decoder) << c.format;
    EXPECT_EQ(decoder->GetFormatType().Text(), c.format);
    std::string kind = std::dynamic_pointer_cast<GpsdBlockDecoder>(decoder)        ? "gpsd"
                       : std::dynamic_pointer_cast<GnssBlockDecoder>(decoder)      ? "gnss"
                       : std::dynamic_pointer_cast<MerrowGPSBlockDecoder>(decoder) ? "merrow"
                                                                                   : "other";
    EXPECT_EQ(kind, c.decoder) << c.format;
  }
}

TEST(GeoPositionBlockDecoderTest, RefusesOtherFormatsExactly) {
  for (const std::string format :
       {"gnss_1_0", "GNSS_1_0 ", "", "Merrow1_1", "VideoJPEG", "ArrayAudioFLAC", "Unknown"}) {
    EXPECT_EQ(ZqThrownText([&] { GeoPositionBlockDecoder::CreateForFormat(BlockSourceFormat::FormatType(format)); }),
              "runtime_error: static std::shared_ptr<GeoPositionBlockDecoder> "
              "GeoPositionBlockDecoder::CreateForFormat(const BlockSourceFormat::FormatType &) Unsupported source "
              "format " +
                  format);
  }
}

// --- GNSS_1_0 -----------------------------------------------------------------------------------

TEST(GnssBlockDecoderTest, PositionFollowsTheFixMode) {
  struct Case {
    uint8_t mode;
    uint8_t fixMode;
    bool hasPosition;
    double altitude;
  };
  for (const Case& c : {Case{0, 0, false, 0.0}, Case{1, 1, true, 0.0}, Case{2, 2, true, 12.5}}) {
    const ZqGnssMessage message = DecodeGnss(ZqGnssPacketGen1::GetBytes(Position(c.mode)));
    ASSERT_EQ(message.GetUpdateType(), ZqGnssMessage::Position);
    const auto update = message.GetPositionUpdate();
    EXPECT_EQ(update.fixMode, c.fixMode);
    ASSERT_EQ(update.position.has_value(), c.hasPosition) << int(c.mode);
    if (c.hasPosition) {
      EXPECT_EQ(update.position->latitude, 59.5);
      EXPECT_EQ(update.position->longitude, 10.25);
      EXPECT_EQ(update.position->altitude, c.altitude) << int(c.mode);
      EXPECT_EQ(update.position->ellipsoid->name, "WGS-84");
    }
    EXPECT_FALSE(update.time);
    EXPECT_FALSE(update.latitudeErrorMeters);
    EXPECT_FALSE(update.longitudeErrorMeters);
    EXPECT_FALSE(update.altitudeErrorMeters);
  }
}

TEST(GnssBlockDecoderTest, TimeAndErrorsFollowTheirFlags) {
  ZqGnssPacketGen1::PositionPacket packet = Position(2);
  packet.hasTime = 1;
  packet.time = 1700000000123456789LL;
  packet.hasHorizontalError = 1;
  packet.latitudeError = 1.5;
  packet.longitudeError = 2.5;
  packet.verticalError = 3.5;  // its flag is not set
  auto update = DecodeGnss(ZqGnssPacketGen1::GetBytes(packet)).GetPositionUpdate();
  EXPECT_EQ(update.time, ZqTimestamp(1700000000123456789LL));
  EXPECT_EQ(update.latitudeErrorMeters, 1.5);
  EXPECT_EQ(update.longitudeErrorMeters, 2.5);
  EXPECT_FALSE(update.altitudeErrorMeters);

  packet.hasHorizontalError = 0;
  packet.hasVerticalError = 7;  // any non-zero flag is set
  update = DecodeGnss(ZqGnssPacketGen1::GetBytes(packet)).GetPositionUpdate();
  EXPECT_FALSE(update.latitudeErrorMeters);
  EXPECT_FALSE(update.longitudeErrorMeters);
  EXPECT_EQ(update.altitudeErrorMeters, 3.5);
}

TEST(GnssBlockDecoderTest, RefusesUnknownPositionMode) {
  for (const uint8_t mode : {3, 255}) {
    EXPECT_EQ(ZqThrownText([&] { DecodeGnss(ZqGnssPacketGen1::GetBytes(Position(mode))); }),
              "runtime_error: ZqGnssMessage::ConvertToPositionUpdate : Unknown position mode.");
  }
}

TEST(GnssBlockDecoderTest, HeadingIsInRadians) {
  ZqGnssPacketGen1::HeadingPacket packet;
  packet.valid = 1;
  packet.heading = -1.25;
  packet.hasTime = 1;
  packet.time = 42;
  auto message = DecodeGnss(ZqGnssPacketGen1::GetBytes(packet));
  ASSERT_EQ(message.GetUpdateType(), ZqGnssMessage::Heading);
  auto update = message.GetHeadingUpdate();
  ASSERT_TRUE(update.heading);
  EXPECT_EQ(update.heading->Rad(), -1.25);
  EXPECT_EQ(update.time, ZqTimestamp(42));

  packet.valid = 0;
  packet.hasTime = 0;
  update = DecodeGnss(ZqGnssPacketGen1::GetBytes(packet)).GetHeadingUpdate();
  EXPECT_FALSE(update.heading);
  EXPECT_FALSE(update.time);
}

TEST(GnssBlockDecoderTest, SatellitesKeepTheirOrderAndSignedNumbers) {
  ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket packet;
  packet.count = 3;  // as the receiver counted them, not recounted
  packet.usedCount = 1;
  packet.satellites.push_back({1, 0.5, 0.25, 38.0, 7});
  packet.satellites.push_back({0, 1.5, 0.75, 21.0, static_cast<uint16_t>(-3)});
  packet.satellites.push_back({0, 2.5, 1.25, 0.0, 40000});
  const auto message = DecodeGnss(ZqGnssPacketGen1::GetBytes(packet));
  ASSERT_EQ(message.GetUpdateType(), ZqGnssMessage::SatelliteVisibility);
  const auto update = message.GetSatelliteVisibilityUpdate();
  EXPECT_EQ(update.visible, 3u);
  EXPECT_EQ(update.used, 1u);
  ASSERT_EQ(update.satellites.size(), 3u);
  EXPECT_TRUE(update.satellites[0].used);
  EXPECT_EQ(update.satellites[0].azimuth.Rad(), 0.5);
  EXPECT_EQ(update.satellites[0].elevation.Rad(), 0.25);
  EXPECT_EQ(update.satellites[0].signalDb, 38.0);
  EXPECT_EQ(update.satellites[0].prn, 7);
  EXPECT_FALSE(update.satellites[1].used);
  EXPECT_EQ(update.satellites[1].prn, -3);
  EXPECT_EQ(update.satellites[2].prn, 40000 - 65536);
}

TEST(GnssBlockDecoderTest, RefusesPacketsShorterThanTheirBody) {
  ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket satellites;
  satellites.count = 2;
  satellites.satellites.resize(2);
  for (const auto& packet :
       {ZqGnssPacketGen1::GetBytes(Position(2)), ZqGnssPacketGen1::GetBytes(ZqGnssPacketGen1::HeadingPacket{}),
        ZqGnssPacketGen1::GetBytes(satellites)}) {
    for (std::size_t size = 0; size < packet.size(); ++size) {
      const std::vector<uint8_t> prefix(packet.begin(), packet.begin() + static_cast<long>(size));
      EXPECT_EQ(ZqThrownText([&] { DecodeGnss(prefix); }), kRangeError) << size << " of " << packet.size();
    }
  }
  // A count of satellites beyond the records that follow.
  EXPECT_EQ(ZqThrownText([] { DecodeGnss({1, 2, 1, 0}); }), kRangeError);
  EXPECT_EQ(ZqThrownText([] { DecodeGnss({1, 2, 255, 0, 1, 2, 3}); }), kRangeError);
}

TEST(GnssBlockDecoderTest, RefusesOtherHeadersAndTypes) {
  EXPECT_EQ(ZqThrownText([] { DecodeGnss({2, 0}); }), "runtime_error: Header version 2 is not supported.");
  EXPECT_EQ(ZqThrownText([] {
              DecodeGnss({1, 3});
            }),
            "runtime_error: ZqGnssPacketGen1::ZqGnssPacketGen1 : Unknown packet type.");
  GnssBlockDecoder decoder;
  EXPECT_EQ(ZqThrownText([&] { Decode(decoder, nullptr); }),
            "invalid_argument: static std::shared_ptr<ZqDataSubBlock> ZqDataSubBlock::GetSubBlockOf(std::shared_ptr<"
            "ZqDataBlock>, std::size_t, std::size_t) parent block is null");
}

// --- Gpsd_Json_v_3_9 ----------------------------------------------------------------------------

TEST(GpsdBlockDecoderTest, PositionFollowsTheMode) {
  struct Case {
    const char* json;
    uint8_t fixMode;
    bool hasPosition;
    double altitude;
    std::optional<double> latitudeError;
    std::optional<double> longitudeError;
    std::optional<double> altitudeError;
  };
  const std::vector<Case> cases = {
      {R"({"class":"TPV","mode":0})", 0, false, 0, {}, {}, {}},
      {R"({"class":"TPV","mode":1,"lat":59.5,"lon":10.25,"epx":4})", 0, false, 0, {}, {}, {}},
      {R"({"class":"TPV","mode":2,"lat":59.5,"lon":10.25,"alt":99,"epx":4,"epy":5,"epv":6})", 1, true, 0, 5, 4, {}},
      {R"({"class":"TPV","mode":3,"lat":59.5,"lon":10.25,"alt":99,"epy":5,"epv":6})", 2, true, 99, 5, {}, 6},
      {R"({"class":"TPV","mode":3,"lat":59.5,"lon":10.25,"alt":99})", 2, true, 99, {}, {}, {}},
  };
  ZqLogCapture log;
  for (const Case& c : cases) {
    const ZqGnssMessage message = DecodeGpsd(c.json);
    ASSERT_EQ(message.GetUpdateType(), ZqGnssMessage::Position) << c.json;
    const auto update = message.GetPositionUpdate();
    EXPECT_EQ(update.fixMode, c.fixMode) << c.json;
    ASSERT_EQ(update.position.has_value(), c.hasPosition) << c.json;
    if (c.hasPosition) {
      EXPECT_EQ(update.position->latitude, 59.5);
      EXPECT_EQ(update.position->longitude, 10.25);
      EXPECT_EQ(update.position->altitude, c.altitude) << c.json;
      EXPECT_EQ(update.position->ellipsoid, &ZqGeography::kWgs84);
    }
    EXPECT_EQ(update.latitudeErrorMeters, c.latitudeError) << c.json;
    EXPECT_EQ(update.longitudeErrorMeters, c.longitudeError) << c.json;
    EXPECT_EQ(update.altitudeErrorMeters, c.altitudeError) << c.json;
    EXPECT_FALSE(update.time);
  }
  EXPECT_EQ(log.Count(kGpsdWarning), 0u);
}

TEST(GpsdBlockDecoderTest, ReadsTheReceiversTime) {
  auto update = DecodeGpsd(R"({"class":"TPV","mode":1,"time":"2024-03-01T12:00:00.500Z"})").GetPositionUpdate();
  ASSERT_TRUE(update.time);
  EXPECT_EQ(*update.time, ZqTimestamp::FromIso8601String("2024-03-01T12:00:00.500Z"));

  // An unreadable time is left out; the rest of the report is used.
  ZqLogCapture log;
  update = DecodeGpsd(R"({"class":"TPV","mode":2,"lat":1,"lon":2,"time":"yesterday"})").GetPositionUpdate();
  EXPECT_FALSE(update.time);
  EXPECT_EQ(update.fixMode, 1);
  EXPECT_EQ(log.Count("ParseDeviceTime :: Failed to parse time string 'yesterday'"), 1u);
  EXPECT_EQ(log.Count(kGpsdWarning), 0u);
}

TEST(GpsdBlockDecoderTest, UnsupportedModesGiveOtherWithWarning) {
  for (const char* json :
       {R"({"class":"TPV","mode":3,"lat":59.5,"lon":10.25})", R"({"class":"TPV","mode":2,"lat":59.5})",
        R"({"class":"TPV","mode":-1})", R"({"class":"TPV","mode":4,"lat":1,"lon":2,"alt":3})"}) {
    ZqLogCapture log;
    EXPECT_EQ(DecodeGpsd(json).GetUpdateType(), ZqGnssMessage::Other) << json;
    EXPECT_EQ(log.Count(kGpsdWarning), 1u) << json;
  }
  ZqLogCapture log;
  DecodeGpsd(R"({"class":"TPV","mode":3,"lat":59.5,"lon":10.25})");
  EXPECT_EQ(log.Count(std::string(kGpsdWarning) + "ParseAsPositionUpdate :: Mode not supported: 3\nMessage:"
                                                  R"({"class":"TPV","mode":3,"lat":59.5,"lon":10.25})"),
            1u);
  DecodeGpsd(R"({"class":"TPV","mode":-7})");
  EXPECT_EQ(log.Count("ParseAsPositionUpdate :: Mode not supported: -7"), 1u);
}

TEST(GpsdBlockDecoderTest, SkyTakesSatellitesWithAzimuthElevationAndSignal) {
  const ZqGnssMessage message = DecodeGpsd(R"({"class":"SKY","satellites":[
      {"PRN":7,"az":120,"el":45,"ss":38,"used":true},
      {"PRN":8,"az":10,"el":5,"used":true},
      {"PRN":-3,"az":0,"el":90,"ss":0,"used":false},
      {"PRN":122,"az":359.5,"el":-1,"ss":12.5,"used":true},
      {"PRN":331,"az":1,"el":2,"ss":3,"used":false}]})");
  ASSERT_EQ(message.GetUpdateType(), ZqGnssMessage::SatelliteVisibility);
  const auto update = message.GetSatelliteVisibilityUpdate();
  EXPECT_EQ(update.visible, 4u);
  EXPECT_EQ(update.used, 2u);
  ASSERT_EQ(update.satellites.size(), 4u);
  EXPECT_EQ(update.satellites[0].prn, 7);
  EXPECT_DOUBLE_EQ(update.satellites[0].azimuth.Deg(), 120.0);
  EXPECT_DOUBLE_EQ(update.satellites[0].elevation.Deg(), 45.0);
  EXPECT_EQ(update.satellites[0].signalDb, 38.0);
  EXPECT_TRUE(update.satellites[0].used);
  EXPECT_EQ(update.satellites[1].prn, -3);
  EXPECT_FALSE(update.satellites[1].used);
  EXPECT_EQ(update.satellites[2].prn, 122);
  EXPECT_EQ(update.satellites[2].signalDb, 12.5);
  EXPECT_EQ(update.satellites[3].prn, 331);

  const auto empty = DecodeGpsd(R"({"class":"SKY","device":"/dev/ttyACM0"})").GetSatelliteVisibilityUpdate();
  EXPECT_EQ(empty.visible, 0u);
  EXPECT_EQ(empty.used, 0u);
  EXPECT_TRUE(empty.satellites.empty());
}

TEST(GpsdBlockDecoderTest, OtherKnownClassesGiveOtherQuietly) {
  ZqLogCapture log;
  for (const char* json :
       {R"({"class":"VERSION","release":"3.22"})", R"({"class":"WATCH"})", R"({"class":"DEVICES","devices":[]})",
        R"({"class":"DEVICE"})", R"({"class":"RTCM3"})", R"({"class":"GST"})"}) {
    EXPECT_EQ(DecodeGpsd(json).GetUpdateType(), ZqGnssMessage::Other) << json;
  }
  EXPECT_EQ(log.Count(kGpsdWarning), 0u);
}

TEST(GpsdBlockDecoderTest, MalformedReportsGiveOtherWithWarningNeverAnError) {
  const std::vector<std::string> reports = {
      "",
      "{",
      "not json",
      "[1, 2, 3]",
      "42",
      "{} {}",
      R"({"class":"ATT","heading":1})",
      R"({"class":5})",
      R"({"device":"/dev/ttyACM0"})",
      R"({"class":"TPV"})",
      R"({"class":"TPV","mode":"3"})",
      R"({"class":"TPV","mode":1e300})",
      R"({"class":"TPV","mode":2,"lat":"59.5","lon":10})",
      R"({"class":"TPV","mode":3,"lat":1,"lon":2,"alt":3,"epv":null})",
      R"({"class":"TPV","mode":1,"time":17})",
      R"({"class":"SKY","satellites":{}})",
      R"({"class":"SKY","satellites":[1]})",
      R"({"class":"SKY","satellites":[{"az":1,"el":2,"ss":3}]})",
      R"({"class":"SKY","satellites":[{"az":1,"el":2,"ss":3,"used":true,"PRN":1e30}]})",
      R"({"class":"TPV","class":"SKY"})",
      "{\"class\":\"TPV\",\0\"mode\":1}"s,
      std::string(100000, '['),
      "\xff\xfe{\"class\":\"TPV\"}",
  };
  for (const std::string& report : reports) {
    ZqLogCapture log;
    std::string thrown;
    ZqGnssMessage message = ZqGnssMessage::OtherTag{};
    thrown = ZqThrownText([&] { message = DecodeGpsd(report); });
    EXPECT_EQ(thrown, "(nothing thrown)") << report.substr(0, 60);
    EXPECT_EQ(message.GetUpdateType(), ZqGnssMessage::Other) << report.substr(0, 60);
    EXPECT_EQ(log.Count(kGpsdWarning), 1u) << report.substr(0, 60);
  }
  ZqLogCapture log;
  GpsdBlockDecoder decoder;
  EXPECT_EQ(Decode(decoder, nullptr).GetUpdateType(), ZqGnssMessage::Other);
  EXPECT_EQ(log.Count(kGpsdWarning), 1u);
}

// --- Merrow1_0 ----------------------------------------------------------------------------------

TEST(MerrowGPSBlockDecoderTest, ConvertsDegreesAndMinutes) {
  struct Case {
    double value;
    double degrees;
  };
  for (const Case& c : {Case{5230.5, 52.0 + 30.5 / 60.0}, Case{-12230.25, -122.0 - 30.25 / 60.0}, Case{45.0, 0.75},
                        Case{0.0, 0.0}, Case{18000.0, 180.0}}) {
    EXPECT_NEAR(MerrowGPSBlockDecoder::DegreesFromDegreesAndMinutes(c.value), c.degrees, 1e-12) << c.value;
  }
}

TEST(MerrowGPSBlockDecoderTest, ReadsBigEndianRecord) {
  const auto update = DecodeMerrow(MerrowRecord(99.0, 5230.5, 1015.0, 123.5)).GetPositionUpdate();
  EXPECT_EQ(update.fixMode, 2);
  ASSERT_TRUE(update.position);
  EXPECT_NEAR(update.position->latitude, 52.508333333333333, 1e-12);
  EXPECT_NEAR(update.position->longitude, 10.25, 1e-12);
  EXPECT_EQ(update.position->altitude, 123.5);
  EXPECT_EQ(update.position->ellipsoid->name, "WGS-84");
  EXPECT_FALSE(update.time);
  EXPECT_FALSE(update.latitudeErrorMeters);
  EXPECT_FALSE(update.longitudeErrorMeters);
  EXPECT_FALSE(update.altitudeErrorMeters);
}

TEST(MerrowGPSBlockDecoderTest, ZeroOrMissingCoordinatesAreNoFix) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& record : {MerrowRecord(0, 0.0, 1015.0, 10), MerrowRecord(0, 5230.5, 0.0, 10),
                             MerrowRecord(0, nan, 1015.0, 10), MerrowRecord(0, 5230.5, nan, 10)}) {
    const auto update = DecodeMerrow(record).GetPositionUpdate();
    EXPECT_EQ(update.fixMode, 0);
    EXPECT_FALSE(update.position);
  }
}

TEST(MerrowGPSBlockDecoderTest, OtherSizesGiveOtherWithWarning) {
  const std::vector<uint8_t> record = MerrowRecord(0, 5230.5, 1015.0, 10);
  for (const std::size_t size : {0, 1, 31, 33, 64}) {
    std::vector<uint8_t> bytes(size);
    std::copy(record.begin(), record.begin() + static_cast<long>(std::min<std::size_t>(size, 32)), bytes.begin());
    ZqLogCapture log;
    EXPECT_EQ(DecodeMerrow(bytes).GetUpdateType(), ZqGnssMessage::Other) << size;
    EXPECT_EQ(log.Count(kMerrowWarning), 1u) << size;
  }
  ZqLogCapture log;
  MerrowGPSBlockDecoder decoder;
  EXPECT_EQ(Decode(decoder, nullptr).GetUpdateType(), ZqGnssMessage::Other);
  EXPECT_EQ(log.Count(kMerrowWarning), 1u);
}

}  // namespace

}  // namespace position_block_decoder_test
