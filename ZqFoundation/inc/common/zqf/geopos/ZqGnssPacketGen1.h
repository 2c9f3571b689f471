#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

class ZqDataBlock;
class ZqHeapDataBlock;

// One generation-1 GNSS packet, the system's own binary position record ("GNSS_1_0" position
// streams). A packet is a two-byte header (the header version, which must be 1, and the packet
// type) followed by the body of its type; all numbers are little-endian and packed without gaps:
//   type 0, position:              PositionPacket, 60 bytes;
//   type 1, heading:               HeadingPacket, 18 bytes;
//   type 2, satellite visibility:  the satellite count n and the used count (one byte each),
//                                  then n SatelliteVisibilityPacket records of 27 bytes from byte 4.
// Bytes after the body are not read. As a block of a position stream (ConvertToDataBlock) a
// heading is padded with zeros to the 62 bytes of a position. A packet is a value; any thread.
class ZqGnssPacketGen1 {
 public:
  enum PacketType : uint8_t { Position = 0, Heading = 1, SatelliteVisibility = 2 };

  static constexpr uint8_t kHeaderVersion = 1;
  static constexpr std::size_t kHeaderSize = 2;

#pragma pack(push, 1)
  struct PositionPacket {
    uint8_t fix = 0;       // 0 none, 1 two-dimensional, 2 three-dimensional
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    double altitude = 0;   // metres above mean sea level
    uint8_t hasTime = 0;
    int64_t time = 0;  // nanoseconds since 1970-01-01 UTC
    uint8_t hasHorizontalError = 0;
    double latitudeError = 0;   // metres
    double longitudeError = 0;  // metres
    uint8_t hasVerticalError = 0;
    double verticalError = 0;  // metres
  };

  struct HeadingPacket {
    uint8_t valid = 0;   // the measured antenna distance passed the check
    double heading = 0;  // radians, -pi to pi
    uint8_t hasTime = 0;
    int64_t time = 0;  // nanoseconds since 1970-01-01 UTC
  };

  struct SatelliteVisibilityPacket {
    uint8_t used = 0;           // used in the fix
    double azimuth = 0;         // radians
    double elevation = 0;       // radians
    double signalStrength = 0;  // as the receiver reports it
    uint16_t prn = 0;           // satellite number; a signed 16-bit number to its readers
  };
#pragma pack(pop)
  using SatelliteEntry = SatelliteVisibilityPacket;

  // Counts and satellites of one report; stored as the two counts followed by the entries.
  struct SatelliteVisibilityWrapperPacket {
    uint8_t count = 0;
    uint8_t usedCount = 0;
    std::vector<SatelliteVisibilityPacket> satellites;

    // The body: the two counts, then the entries.
    std::vector<uint8_t> GetBytes() const;
  };

  // Reads the packet in `block`. Throws std::runtime_error "Header version <n> is not
  // supported." for a version other than 1 and "ZqGnssPacketGen1::ZqGnssPacketGen1 : Unknown
  // packet type." for a type other than 0, 1 and 2; a block too short for its header, its
  // body or its satellite records fails with the sub-block range error of ZqDataSubBlock
  // (std::out_of_range), an empty pointer with std::invalid_argument. Nothing is read past the
  // block's end.
  explicit ZqGnssPacketGen1(const std::shared_ptr<const ZqDataBlock>& block);
  explicit ZqGnssPacketGen1(const PositionPacket& packet) : mBody(packet) {}
  explicit ZqGnssPacketGen1(const HeadingPacket& packet) : mBody(packet) {}
  explicit ZqGnssPacketGen1(SatelliteVisibilityWrapperPacket packet) : mBody(std::move(packet)) {}

  PacketType GetPacketType() const { return static_cast<PacketType>(mBody.index()); }
  // The packet's body. Each throws std::bad_variant_access when the packet is of another type.
  PositionPacket GetPositionPacket() const;
  HeadingPacket GetHeadingPacket() const;
  SatelliteVisibilityWrapperPacket GetSatelliteVisibilityWrapperPacket() const;

  // The packet as a block of a "GNSS_1_0" position stream: 62 bytes for a position and for a
  // heading (bytes 20-61 zero), 4 + 27 n bytes for n satellites; the counts as stored.
  std::shared_ptr<ZqHeapDataBlock> ConvertToDataBlock() const;

  // Whole packets (header and body) as a reader takes them.
  static std::vector<uint8_t> GetBytes(const PositionPacket& packet);
  static std::vector<uint8_t> GetBytes(const HeadingPacket& packet);
  static std::vector<uint8_t> GetBytes(const SatelliteVisibilityWrapperPacket& packet);

 private:
  using Body = std::variant<PositionPacket, HeadingPacket, SatelliteVisibilityWrapperPacket>;
  static Body ReadBody(const std::shared_ptr<const ZqDataBlock>& block);

  Body mBody;
};

static_assert(sizeof(ZqGnssPacketGen1::PositionPacket) == 60);
static_assert(sizeof(ZqGnssPacketGen1::HeadingPacket) == 18);
static_assert(sizeof(ZqGnssPacketGen1::SatelliteVisibilityPacket) == 27);
