#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqGeography.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// One decoded positioning message: a position fix, a heading, the visible satellites, or none
// of these. A plain value, copied with its content.
class ZqGnssMessage {
 public:
  enum UpdateType { Position = 0, Heading = 1, SatelliteVisibility = 2, Other = 3 };

  // Navigation system of a satellite, derived from its number (PRN).
  enum SatelliteType {
    GenericGnss = 0,
    Gps = 1,
    Glonass = 2,
    Galileo = 3,
    BeiDou = 4,
    Qzss = 5,
    GenericSbas = 6,
    Waas = 7,
    Msas = 8,
    Egnos = 9,
    Sdcm = 10,
    Gagan = 11,
    Unknown = 12
  };

  struct PositionUpdate {
    uint8_t fixMode = 0;  // 0 no fix, 1 latitude and longitude, 2 also altitude
    std::optional<ZqGeography::LatLongAltPosition> position;
    std::optional<ZqTimestamp> time;
    std::optional<double> altitudeErrorMeters;
    std::optional<double> latitudeErrorMeters;
    std::optional<double> longitudeErrorMeters;

    // "59.500000, 10.250000, altitude: 12.3m, time: ..." or "No position fix ...".
    operator std::string() const;  // NOLINT: converting on purpose
  };

  struct HeadingUpdate {
    std::optional<ZqTimestamp> time;
    std::optional<ZqAngle<double>> heading;  // relative to north

    // "Heading vs North: 90.0, time: ..." or "No heading fix ...".
    operator std::string() const;  // NOLINT: converting on purpose
  };

  struct Satellite {
    bool used = false;
    ZqAngle<double> azimuth;
    ZqAngle<double> elevation;
    double signalDb = 0.0;
    int32_t prn = 0;

    SatelliteType GetSatelliteType() const;
    std::string SatelliteTypeStr() const;
  };

  struct SatelliteVisibilityUpdate {
    uint64_t visible = 0;
    uint64_t used = 0;
    std::vector<Satellite> satellites;  // in the receiver's order

    // "Using 5 of 9 visible satellites." then one line per satellite.
    operator std::string() const;  // NOLINT: converting on purpose
  };

  struct OtherTag {};

  ZqGnssMessage(PositionUpdate update) : mUpdate(std::move(update)) {}             // NOLINT: converting on purpose
  ZqGnssMessage(HeadingUpdate update) : mUpdate(std::move(update)) {}              // NOLINT: converting on purpose
  ZqGnssMessage(SatelliteVisibilityUpdate update) : mUpdate(std::move(update)) {}  // NOLINT
  ZqGnssMessage(OtherTag tag) : mUpdate(tag) {}                                    // NOLINT: converting on purpose

  UpdateType GetUpdateType() const { return static_cast<UpdateType>(mUpdate.index()); }

  // Copies of the held update. Each throws std::runtime_error "<Getter> type assert failed"
  // (for example "GetHeadingUpdate type assert failed") when the message holds another type.
  PositionUpdate GetPositionUpdate() const;
  HeadingUpdate GetHeadingUpdate() const;
  SatelliteVisibilityUpdate GetSatelliteVisibilityUpdate() const;

  // The text of a satellite type; "Generic GNSS" for a value outside the enumeration.
  static std::string SatelliteTypeText(SatelliteType type);

 private:
  std::variant<PositionUpdate, HeadingUpdate, SatelliteVisibilityUpdate, OtherTag> mUpdate;
};
