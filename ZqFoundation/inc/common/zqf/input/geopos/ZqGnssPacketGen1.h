#pragma once

#include <cstdint>
#include <vector>

// Generation 1 GNSS packet records, stored byte for byte (packed, little-endian) in position
// data blocks.
class ZqGnssPacketGen1 {
 public:
#pragma pack(push, 1)
  struct PositionPacket {
    uint8_t fix = 0;              // 0 none, 1 two-dimensional, 2 three-dimensional
    double latitude = 0;          // degrees
    double longitude = 0;         // degrees
    double altitude = 0;          // metres above mean sea level
    uint8_t hasTime = 0;
    int64_t time = 0;             // nanoseconds since 1970-01-01 UTC
    uint8_t hasHorizontalError = 0;
    double latitudeError = 0;     // metres
    double longitudeError = 0;    // metres
    uint8_t hasVerticalError = 0;
    double verticalError = 0;     // metres
  };

  struct HeadingPacket {
    uint8_t valid = 0;            // the measured antenna distance passed the check
    double heading = 0;           // radians, -pi to pi
    uint8_t hasTime = 0;
    int64_t time = 0;             // nanoseconds since 1970-01-01 UTC
  };

  struct SatelliteEntry {
    uint8_t used = 0;             // used in the fix
    double azimuth = 0;           // radians
    double elevation = 0;         // radians
    double signalStrength = 0;    // as the receiver reports it
    uint16_t prn = 0;             // satellite number
  };
#pragma pack(pop)

  // Counts and satellites of one report; stored as the two counts followed by the entries.
  struct SatelliteVisibilityWrapperPacket {
    uint8_t count = 0;
    uint8_t usedCount = 0;
    std::vector<SatelliteEntry> satellites;

    std::vector<uint8_t> GetBytes() const;
  };
};

static_assert(sizeof(ZqGnssPacketGen1::PositionPacket) == 60);
static_assert(sizeof(ZqGnssPacketGen1::HeadingPacket) == 18);
static_assert(sizeof(ZqGnssPacketGen1::SatelliteEntry) == 27);
