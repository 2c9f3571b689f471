#pragma once

#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/geopos/ZqGnssPacketGen1.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <optional>
#include <string>

class ZqKeyValueList;

// The "class" of a gpsd report.
enum class GpsdMessageClass : int32_t {
  SKY = 0,
  TPV = 1,
  VERSION = 2,
  WATCH = 3,
  DEVICES = 4,
  DEVICE = 5,
  RTCM3 = 6,
  GST = 7
};

// Reads gpsd's JSON reports (as key-value lists) into the GNSS packets. Stateless, any thread.
// A missing key fails with the key-value list's error, a value of another type with the
// value's; an unknown class with std::out_of_range.
class ZqGpsdUtils {
 public:
  // Expected distance between the two antennas of an RTK receiver and the deviation allowed
  // from it, in metres.
  struct GnssRtkAntennaDistanceValidator {
    double expectedDistance = 0;
    double allowedDeviation = 0;
  };

  static GpsdMessageClass ParseMessageClass(const ZqKeyValueList& report);
  static std::string ParseDevicePath(const ZqKeyValueList& report);
  // Absent without "time"; an unreadable time is logged as a warning and absent.
  static std::optional<ZqTimestamp> ParseDeviceTime(const ZqKeyValueList& report);

  // From a TPV report; std::runtime_error for another class or an unknown mode.
  static ZqGnssPacketGen1::PositionPacket ParseAsPositionPacket(const ZqKeyValueList& report);
  // From the relative antenna position (relN, relE, relD) of an RTK TPV report, turned by
  // `rotation`; the heading is atan2 of its second over its first component.
  static ZqGnssPacketGen1::HeadingPacket ParseAsHeadingPacket(const ZqKeyValueList& report,
                                                              const ZqMatrix3x3<double>& rotation,
                                                              const GnssRtkAntennaDistanceValidator& validator);
  // From a SKY report: the satellites that report azimuth, elevation and signal strength, the
  // first 255 of them (the packet counts them in one byte); later elements are not read.
  static ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket ParseAsSatelliteVisibilityWrapperPacket(
      const ZqKeyValueList& report);
};
