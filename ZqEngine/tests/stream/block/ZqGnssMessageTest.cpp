#include <core/stream/block/ZqGnssMessage.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

namespace zq_gnss_message_test {

namespace {

ZqGeography::LatLongAltPosition Position(double latitude, double longitude, double altitude) {
  return {latitude, longitude, &ZqGeography::kWgs84, altitude};
}

TEST(ZqGnssMessageTest, WritesPositionUpdates) {
  using Update = ZqGnssMessage::PositionUpdate;
  const auto at = Position(59.5, 10.25, 12.34);
  const ZqTimestamp time(1'600'000'000'123'000'000LL);
  struct Case {
    Update update;
    std::string expected;
  };
  const Case cases[] = {
      {Update{2, at, {}, {}, {}, {}}, "59.500000, 10.250000, altitude: 12.3m"},
      {Update{1, at, {}, {}, {}, {}}, "59.500000, 10.250000"},
      {Update{0, at, {}, {}, {}, {}}, "No position fix"},
      {Update{2, {}, {}, {}, {}, {}}, "No position fix"},
      {Update{3, at, {}, {}, {}, {}}, "No position fix"},
      {Update{1, at, time, 3.0, 1.0, 2.005},
       "59.500000, 10.250000, time: 2020/09/13 12:26:40.123, latitudeErr: 1.00, "
       "longitudeErr: 2.00, altitudeErr: 3.00"},
      {Update{0, {}, time, {}, {}, {}}, "No position fix, time: 2020/09/13 12:26:40.123"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(c.update), c.expected);
  }
}

TEST(ZqGnssMessageTest, WritesHeadingUpdates) {
  using Update = ZqGnssMessage::HeadingUpdate;
  EXPECT_EQ(std::string(Update{{}, ZqAngle<double>::Deg(90.0)}), "Heading vs North: 90.0");
  EXPECT_EQ(std::string(Update{ZqTimestamp(0LL), {}}), "No heading fix, time: 1970/01/01 00:00:00.000");
}

TEST(ZqGnssMessageTest, WritesSatelliteVisibilityUpdates) {
  using Update = ZqGnssMessage::SatelliteVisibilityUpdate;
  EXPECT_EQ(std::string(Update{9, 5, {}}), "Using 5 of 9 visible satellites.");
  ZqGnssMessage::Satellite used{true, ZqAngle<double>::Deg(120.0), ZqAngle<double>::Deg(45.0), 38.0, 7};
  ZqGnssMessage::Satellite unused{false, ZqAngle<double>::Deg(0.0), ZqAngle<double>::Deg(-1.25), 0.0, 120};
  EXPECT_EQ(std::string(Update{2, 1, {used, unused}}),
            "Using 1 of 2 visible satellites.\nSatellites:\n"
            "\t[X]\t7\tGPS satellite at az: 120.0,\tev: 45.0\t signal: 38.0dB\n"
            "\t[ ]\t120\tEGNOS satellite at az: 0.0,\tev: -1.2\t signal: 0.0dB\n");
}

TEST(ZqGnssMessageTest, NamesSatelliteSystemsByNumber) {
  struct Case {
    int32_t prn;
    std::string expected;
  };
  for (const Case& c : {Case{1, "GPS"},           Case{32, "GPS"},           Case{33, "Generic GNSS"},
                        Case{64, "Generic GNSS"}, Case{65, "GLONASS"},       Case{96, "GLONASS"},
                        Case{97, "Generic SBAS"}, Case{120, "EGNOS"},        Case{121, "Generic SBAS"},
                        Case{122, "WAAS"},        Case{127, "GAGAN"},        Case{129, "MSAS"},
                        Case{140, "SDCM"},        Case{192, "Generic SBAS"}, Case{193, "QZSS"},
                        Case{200, "QZSS"},        Case{201, "BeiDou"},       Case{235, "BeiDou"},
                        Case{236, "Unknown"},     Case{300, "Unknown"},      Case{301, "Galileo"},
                        Case{330, "Galileo"},     Case{331, "Unknown"},      Case{0, "Unknown"},
                        Case{-5, "Unknown"}}) {
    ZqGnssMessage::Satellite satellite;
    satellite.prn = c.prn;
    EXPECT_EQ(satellite.SatelliteTypeStr(), c.expected) << c.prn;
  }
  EXPECT_EQ(ZqGnssMessage::SatelliteTypeText(static_cast<ZqGnssMessage::SatelliteType>(40)), "Generic GNSS");
}

TEST(ZqGnssMessageTest, GettersCheckTheHeldType) {
  const ZqGnssMessage position(ZqGnssMessage::PositionUpdate{2, Position(1, 2, 3), {}, {}, {}, {}});
  EXPECT_EQ(position.GetUpdateType(), ZqGnssMessage::Position);
  EXPECT_EQ(position.GetPositionUpdate().position->altitude, 3.0);
  EXPECT_EQ(ZqThrownText([&] { position.GetHeadingUpdate(); }), "runtime_error: GetHeadingUpdate type assert failed");
  EXPECT_EQ(ZqThrownText([&] { position.GetSatelliteVisibilityUpdate(); }),
            "runtime_error: GetSatelliteVisibilityUpdate type assert failed");
  const ZqGnssMessage other(ZqGnssMessage::OtherTag{});
  EXPECT_EQ(other.GetUpdateType(), 3);
  EXPECT_EQ(ZqThrownText([&] { other.GetPositionUpdate(); }), "runtime_error: GetPositionUpdate type assert failed");
  const ZqGnssMessage satellites(ZqGnssMessage::SatelliteVisibilityUpdate{3, 1, {ZqGnssMessage::Satellite{}}});
  EXPECT_EQ(satellites.GetSatelliteVisibilityUpdate().satellites.size(), 1u);
}

}  // namespace

}  // namespace zq_gnss_message_test
