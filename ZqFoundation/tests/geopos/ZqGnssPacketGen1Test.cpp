/*
 * Checks the binary packet format in both directions: packets turned into bytes and blocks, and
 * blocks parsed into packets. A packet starts with a version byte, 1, and a type byte, 0 for
 * position, 1 for heading and 2 for satellites, followed by a packed body. Most tests build a
 * sample packet, serialise it, wrap the bytes in a data block and parse that, so writer and reader
 * are held to the same layout. Fixed sizes and single byte positions are checked as well, because
 * a mistake made alike on both sides would pass a round trip.
 */
#include "support/ZqErrorText.h"

#include <zqf/geopos/ZqGnssPacketGen1.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace zq_gnss_packet_gen1_test {

namespace {

// The parser cuts sub-blocks out of its source block, so a block that is too short fails with this
// message whatever the packet type.
const std::string kRangeError =
    "out_of_range: static std::shared_ptr<ZqDataSubBlock> ZqDataSubBlock::GetSubBlockOf(std::shared_ptr<ZqDataBlock>, "
    "std::size_t, std::size_t) given sub-block range is outside source block";

// Packet fields are packed: gtest's assertions take references, so they get a copy.
template <typename T>
T Read(T value) {
  return value;
}

// The bytes are copied into the block, so a temporary list such as {1, 2, 0, 0} can be passed.
std::shared_ptr<const ZqDataBlock> BlockOf(const std::vector<uint8_t>& bytes) {
  return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
}

// Nearly all fields get a value of their own, so swapped fields would show. The fractions are
// exact in binary, which allows comparing with plain equality.
ZqGnssPacketGen1::PositionPacket SomePosition() {
  ZqGnssPacketGen1::PositionPacket packet;
  packet.fix = 2;
  packet.latitude = 59.5;
  packet.longitude = 10.25;
  packet.altitude = 12.5;
  packet.hasTime = 1;
  packet.time = 1700000000123456789LL;
  packet.hasHorizontalError = 1;
  packet.latitudeError = 1.5;
  packet.longitudeError = 2.5;
  packet.hasVerticalError = 1;
  packet.verticalError = 3.5;
  return packet;
}

ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket SomeSatellites() {
  ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket packet;
  packet.count = 2;
  packet.usedCount = 1;
  packet.satellites.push_back({1, 0.5, 0.25, 38.0, 7});
  // The PRN is stored as an unsigned 16-bit number, so -3 travels as 65533 and is cast back when
  // it is checked.
  packet.satellites.push_back({0, 1.5, 0.75, 21.0, static_cast<uint16_t>(-3)});
  return packet;
}

TEST(ZqGnssPacketGen1Test, ReadsPositionPacketFieldByField) {
  const std::vector<uint8_t> bytes = ZqGnssPacketGen1::GetBytes(SomePosition());
  // Two header bytes and a body of 60: the fix byte, three 8-byte coordinates, three flag bytes,
  // the 8-byte time and three 8-byte errors, without padding.
  ASSERT_EQ(bytes.size(), 62u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0);
  const ZqGnssPacketGen1 packet(BlockOf(bytes));
  EXPECT_EQ(packet.GetPacketType(), ZqGnssPacketGen1::Position);
  const auto position = packet.GetPositionPacket();
  EXPECT_EQ(Read(position.fix), 2);
  EXPECT_EQ(Read(position.latitude), 59.5);
  EXPECT_EQ(Read(position.longitude), 10.25);
  EXPECT_EQ(Read(position.altitude), 12.5);
  EXPECT_EQ(Read(position.hasTime), 1);
  EXPECT_EQ(Read(position.time), 1700000000123456789LL);
  EXPECT_EQ(Read(position.hasHorizontalError), 1);
  EXPECT_EQ(Read(position.latitudeError), 1.5);
  EXPECT_EQ(Read(position.longitudeError), 2.5);
  EXPECT_EQ(Read(position.hasVerticalError), 1);
  EXPECT_EQ(Read(position.verticalError), 3.5);
}

TEST(ZqGnssPacketGen1Test, ReadsHeadingPacket) {
  ZqGnssPacketGen1::HeadingPacket written;
  written.valid = 1;
  written.heading = -1.25;
  written.hasTime = 1;
  written.time = -5;
  const std::vector<uint8_t> bytes = ZqGnssPacketGen1::GetBytes(written);
  // Two header bytes, two flag bytes, and 8 bytes each for heading and time.
  ASSERT_EQ(bytes.size(), 20u);
  const ZqGnssPacketGen1 packet(BlockOf(bytes));
  EXPECT_EQ(packet.GetPacketType(), ZqGnssPacketGen1::Heading);
  const auto heading = packet.GetHeadingPacket();
  EXPECT_EQ(Read(heading.valid), 1);
  EXPECT_EQ(Read(heading.heading), -1.25);
  EXPECT_EQ(Read(heading.hasTime), 1);
  EXPECT_EQ(Read(heading.time), -5);
}

TEST(ZqGnssPacketGen1Test, ReadsSatelliteRecordsFromByteFour) {
  const std::vector<uint8_t> bytes = ZqGnssPacketGen1::GetBytes(SomeSatellites());
  // Two header bytes, two count bytes, then 27 bytes per satellite: one for the used flag, three
  // doubles of 8, and two for the PRN.
  ASSERT_EQ(bytes.size(), 4u + 2 * 27);
  EXPECT_EQ(bytes[2], 2);
  EXPECT_EQ(bytes[3], 1);
  const ZqGnssPacketGen1 packet(BlockOf(bytes));
  EXPECT_EQ(packet.GetPacketType(), ZqGnssPacketGen1::SatelliteVisibility);
  const auto satellites = packet.GetSatelliteVisibilityWrapperPacket();
  EXPECT_EQ(satellites.count, 2);
  EXPECT_EQ(satellites.usedCount, 1);
  ASSERT_EQ(satellites.satellites.size(), 2u);
  EXPECT_EQ(Read(satellites.satellites[0].used), 1);
  EXPECT_EQ(Read(satellites.satellites[0].azimuth), 0.5);
  EXPECT_EQ(Read(satellites.satellites[0].elevation), 0.25);
  EXPECT_EQ(Read(satellites.satellites[0].signalStrength), 38.0);
  EXPECT_EQ(Read(satellites.satellites[0].prn), 7);
  EXPECT_EQ(static_cast<int16_t>(Read(satellites.satellites[1].prn)), -3);

  // No satellites: the two counts are the whole body.
  const ZqGnssPacketGen1 empty(BlockOf({1, 2, 0, 0}));
  EXPECT_TRUE(empty.GetSatelliteVisibilityWrapperPacket().satellites.empty());
}

TEST(ZqGnssPacketGen1Test, IgnoresBytesAfterTheBody) {
  std::vector<uint8_t> bytes = ZqGnssPacketGen1::GetBytes(SomeSatellites());
  // The count byte says 2, so parsing stops after 58 bytes and the three extra ones do not become
  // a record.
  bytes.insert(bytes.end(), {9, 9, 9});
  EXPECT_EQ(ZqGnssPacketGen1(BlockOf(bytes)).GetSatelliteVisibilityWrapperPacket().satellites.size(), 2u);
}

TEST(ZqGnssPacketGen1Test, RefusesEveryBlockShorterThanItsPacket) {
  ZqGnssPacketGen1::HeadingPacket heading;
  const std::vector<std::vector<uint8_t>> packets = {ZqGnssPacketGen1::GetBytes(SomePosition()),
                                                     ZqGnssPacketGen1::GetBytes(heading),
                                                     ZqGnssPacketGen1::GetBytes(SomeSatellites())};
  for (const auto& packet : packets) {
    // Covers cuts in the header, in the body and, for satellites, inside a record: at 57 bytes
    // both counts can be read but the second record lacks its last byte.
    for (std::size_t size = 0; size < packet.size(); ++size) {
      // A block of exactly `size` bytes, so that a read past it leaves the allocation.
      const std::vector<uint8_t> prefix(packet.begin(), packet.begin() + static_cast<long>(size));
      EXPECT_EQ(ZqThrownText([&] { ZqGnssPacketGen1{BlockOf(prefix)}; }), kRangeError)
          << "type " << int(packet[1]) << ", " << size << " of " << packet.size() << " bytes";
    }
    // The full length has to be accepted, which shows that the limit tested above is exact.
    EXPECT_EQ(ZqThrownText([&] { ZqGnssPacketGen1{BlockOf(packet)}; }), "(nothing thrown)");
  }
  // A null block is told apart from a short one by its exception type.
  EXPECT_EQ(ZqThrownText([] { ZqGnssPacketGen1{nullptr}; }),
            "invalid_argument: static std::shared_ptr<ZqDataSubBlock> ZqDataSubBlock::GetSubBlockOf(std::shared_ptr<"
            "ZqDataBlock>, std::size_t, std::size_t) parent block is null");
}

TEST(ZqGnssPacketGen1Test, RefusesOtherVersionsAndTypes) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  // The version is checked before the type: {255, 9} has both wrong and reports the version. The
  // type is checked before the body, as two bytes are enough to get the unknown type error.
  const std::vector<Case> cases = {
      {{0, 0}, "runtime_error: Header version 0 is not supported."},
      {{2, 1}, "runtime_error: Header version 2 is not supported."},
      {{255, 9}, "runtime_error: Header version 255 is not supported."},
      {{1, 3}, "runtime_error: ZqGnssPacketGen1::ZqGnssPacketGen1 : Unknown packet type."},
      {{1, 255, 0, 0}, "runtime_error: ZqGnssPacketGen1::ZqGnssPacketGen1 : Unknown packet type."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { ZqGnssPacketGen1{BlockOf(c.bytes)}; }), c.error);
  }
}

TEST(ZqGnssPacketGen1Test, GettersRefuseAnotherType) {
  const ZqGnssPacketGen1 packet(BlockOf(ZqGnssPacketGen1::GetBytes(SomePosition())));
  EXPECT_EQ(packet.GetPacketType(), 0);
  // The body is held in a variant, so asking for another kind throws instead of reinterpreting the
  // bytes.
  EXPECT_THROW(packet.GetHeadingPacket(), std::bad_variant_access);
  EXPECT_THROW(packet.GetSatelliteVisibilityWrapperPacket(), std::bad_variant_access);
  const ZqGnssPacketGen1 satellites(BlockOf({1, 2, 0, 0}));
  EXPECT_THROW(satellites.GetPositionPacket(), std::bad_variant_access);
}

std::vector<uint8_t> BlockBytes(const ZqGnssPacketGen1& packet) {
  // Holding the block in a local keeps its data alive until the bytes have been copied.
  const auto block = packet.ConvertToDataBlock();
  const auto* data = static_cast<const uint8_t*>(block->Data());
  return std::vector<uint8_t>(data, data + block->Size());
}

TEST(ZqGnssPacketGen1Test, BlocksOfEachKindHaveTheirStreamLayout) {
  const std::vector<uint8_t> position = BlockBytes(ZqGnssPacketGen1(SomePosition()));
  EXPECT_EQ(position, ZqGnssPacketGen1::GetBytes(SomePosition()));
  ASSERT_EQ(position.size(), 62u);

  // A heading block is as long as a position block: its 20 bytes are followed by 42 zeros.
  // GetBytes leaves that padding out, so the two are compared over the first 20 bytes.
  ZqGnssPacketGen1::HeadingPacket heading;
  heading.valid = 1;
  heading.heading = 0.75;
  heading.hasTime = 1;
  heading.time = 42;
  const std::vector<uint8_t> headingBlock = BlockBytes(ZqGnssPacketGen1(heading));
  ASSERT_EQ(headingBlock.size(), 62u);
  EXPECT_EQ(headingBlock[0], 1);
  EXPECT_EQ(headingBlock[1], 1);
  const std::vector<uint8_t> headingBytes = ZqGnssPacketGen1::GetBytes(heading);
  EXPECT_TRUE(std::equal(headingBytes.begin(), headingBytes.end(), headingBlock.begin()));
  EXPECT_TRUE(std::all_of(headingBlock.begin() + 20, headingBlock.end(), [](uint8_t b) { return b == 0; }));

  // Satellite blocks are not padded: 4 bytes without records, 58 with two.
  EXPECT_EQ(BlockBytes(ZqGnssPacketGen1(ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket{})),
            (std::vector<uint8_t>{1, 2, 0, 0}));
  EXPECT_EQ(BlockBytes(ZqGnssPacketGen1(SomeSatellites())).size(), 4u + 2 * 27);
}

TEST(ZqGnssPacketGen1Test, BlocksParseBackToTheSamePacket) {
  const ZqGnssPacketGen1 position(ZqGnssPacketGen1(SomePosition()).ConvertToDataBlock());
  EXPECT_EQ(BlockBytes(position), ZqGnssPacketGen1::GetBytes(SomePosition()));

  // Parsing a heading block reads bytes 2-19 only.
  ZqGnssPacketGen1::HeadingPacket heading;
  heading.heading = -2.5;
  std::vector<uint8_t> headingBlock = BlockBytes(ZqGnssPacketGen1(heading));
  // Overwrites the 42 padding bytes, so a parser that used them would return something else.
  std::fill(headingBlock.begin() + 20, headingBlock.end(), 0xAB);
  EXPECT_EQ(Read(ZqGnssPacketGen1(BlockOf(headingBlock)).GetHeadingPacket().heading), -2.5);

  const ZqGnssPacketGen1 satellites(ZqGnssPacketGen1(SomeSatellites()).ConvertToDataBlock());
  // The wrapper's own GetBytes starts at the count byte and has no version or type.
  EXPECT_EQ(satellites.GetSatelliteVisibilityWrapperPacket().GetBytes(), SomeSatellites().GetBytes());
}

TEST(ZqGnssPacketGen1Test, SatelliteCountDecidesHowManyEntriesAreRead) {
  ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket three = SomeSatellites();
  three.satellites.push_back({1, 2.0, 1.0, 30.0, 9});
  // Set by hand: the parser goes by this byte, while pushing to the vector leaves it at 2. Three
  // records make 4 + 3 * 27 = 85 bytes.
  three.count = 3;
  std::vector<uint8_t> bytes = ZqGnssPacketGen1::GetBytes(three);
  ASSERT_EQ(bytes.size(), 85u);
  EXPECT_EQ(ZqGnssPacketGen1(BlockOf(bytes)).GetSatelliteVisibilityWrapperPacket().satellites.size(), 3u);
  // Four records would need 4 + 4 * 27 = 112 bytes, more than the 85 present, so the block is
  // refused rather than cut to three records.
  bytes[2] = 4;
  EXPECT_EQ(ZqThrownText([&] { ZqGnssPacketGen1{BlockOf(bytes)}; }), kRangeError);
}

}  // namespace

}  // namespace zq_gnss_packet_gen1_test
