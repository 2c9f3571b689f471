/*
 * Converts GNSS packets between typed records and their stored bytes: a header with version and
 * type, then the packed body. Reading goes through ReadBody, which chooses the variant alternative
 * by the type byte and has Range check the bounds before bytes are used. Writing goes through the
 * GetBytes overloads, which put the matching header in front, so both directions must change
 * together.
 */
#include <zqf/geopos/ZqGnssPacketGen1.h>

#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

// The packed records are copied byte for byte: their layout is the stored little-endian one
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "ZqGnssPacketGen1 reads packed little-endian records");

namespace {

// The bytes [offset, offset + size) of the block; the sub-block's range error when they do not
// all lie inside it.
const uint8_t* Range(const std::shared_ptr<const ZqDataBlock>& block, std::size_t offset, std::size_t size) {
  return static_cast<const uint8_t*>(ZqDataSubBlock::GetConstSubBlockOf(block, offset, size)->Data());
}

// Copies instead of casting the pointer, because a record behind the header need not be aligned
// for its type. Bytes after the record are ignored, which lets padded heading blocks be read.
template <typename Record>
Record ReadRecord(const std::shared_ptr<const ZqDataBlock>& block, std::size_t offset) {
  Record record;
  std::memcpy(&record, Range(block, offset, sizeof(Record)), sizeof(Record));
  return record;
}

std::vector<uint8_t> WithHeader(ZqGnssPacketGen1::PacketType type, const void* body, std::size_t size) {
  std::vector<uint8_t> bytes(ZqGnssPacketGen1::kHeaderSize + size);
  bytes[0] = ZqGnssPacketGen1::kHeaderVersion;
  bytes[1] = type;
  // An empty body may come with a null pointer, which memcpy must not be given.
  if (size > 0) {
    std::memcpy(bytes.data() + ZqGnssPacketGen1::kHeaderSize, body, size);
  }
  return bytes;
}

// A position block's size, which heading blocks share.
constexpr std::size_t kPositionBlockSize = ZqGnssPacketGen1::kHeaderSize + sizeof(ZqGnssPacketGen1::PositionPacket);

}  // namespace

// The buffer is sized by the vector, but the reader goes by the count byte, so the two must agree.
// A count of 3 with two records stored makes ReadBody ask for a third that is not there, and the
// range check fails.
std::vector<uint8_t> ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket::GetBytes() const {
  std::vector<uint8_t> bytes(2 + satellites.size() * sizeof(SatelliteVisibilityPacket));
  bytes[0] = count;
  bytes[1] = usedCount;
  if (!satellites.empty()) {
    std::memcpy(bytes.data() + 2, satellites.data(), satellites.size() * sizeof(SatelliteVisibilityPacket));
  }
  return bytes;
}

// ReadBody throws on a short block, a foreign version or an unknown type, so an object exists only
// with a decoded body.
ZqGnssPacketGen1::ZqGnssPacketGen1(const std::shared_ptr<const ZqDataBlock>& block) : mBody(ReadBody(block)) {}

ZqGnssPacketGen1::Body ZqGnssPacketGen1::ReadBody(const std::shared_ptr<const ZqDataBlock>& block) {
  const uint8_t* header = Range(block, 0, kHeaderSize);
  if (header[0] != kHeaderVersion) {
    throw std::runtime_error("Header version " + std::to_string(static_cast<int>(header[0])) + " is not supported.");
  }
  switch (header[1]) {
    case Position:
      return ReadRecord<PositionPacket>(block, kHeaderSize);
    case Heading:
      return ReadRecord<HeadingPacket>(block, kHeaderSize);
    case SatelliteVisibility: {
      const uint8_t* counts = Range(block, kHeaderSize, 2);
      SatelliteVisibilityWrapperPacket packet;
      packet.count = counts[0];
      packet.usedCount = counts[1];
      // With a count of 0 the body ends after its two count bytes, and no record range is asked
      // for.
      if (packet.count > 0) {
        const std::size_t size = packet.count * sizeof(SatelliteVisibilityPacket);
        const uint8_t* records = Range(block, kHeaderSize + 2, size);
        packet.satellites.resize(packet.count);
        std::memcpy(packet.satellites.data(), records, size);
      }
      return packet;
    }
    default:
      throw std::runtime_error("ZqGnssPacketGen1::ZqGnssPacketGen1 : Unknown packet type.");
  }
}

// As with the two getters below, std::get throws std::bad_variant_access when the packet holds
// another type, so check GetPacketType first.
ZqGnssPacketGen1::PositionPacket ZqGnssPacketGen1::GetPositionPacket() const { return std::get<PositionPacket>(mBody); }

ZqGnssPacketGen1::HeadingPacket ZqGnssPacketGen1::GetHeadingPacket() const { return std::get<HeadingPacket>(mBody); }

ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket ZqGnssPacketGen1::GetSatelliteVisibilityWrapperPacket() const {
  return std::get<SatelliteVisibilityWrapperPacket>(mBody);
}

std::shared_ptr<ZqHeapDataBlock> ZqGnssPacketGen1::ConvertToDataBlock() const {
  // The held alternative selects the GetBytes overload, and with it the type byte.
  std::vector<uint8_t> bytes = std::visit([](const auto& body) { return GetBytes(body); }, mBody);
  // Heading blocks are filled with zeros up to the size of a position block; the other types keep
  // their own length.
  if (bytes.size() < kPositionBlockSize && GetPacketType() == Heading) bytes.resize(kPositionBlockSize, 0);
  return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
}

std::vector<uint8_t> ZqGnssPacketGen1::GetBytes(const PositionPacket& packet) {
  return WithHeader(Position, &packet, sizeof(packet));
}

std::vector<uint8_t> ZqGnssPacketGen1::GetBytes(const HeadingPacket& packet) {
  return WithHeader(Heading, &packet, sizeof(packet));
}

std::vector<uint8_t> ZqGnssPacketGen1::GetBytes(const SatelliteVisibilityWrapperPacket& packet) {
  const std::vector<uint8_t> body = packet.GetBytes();
  return WithHeader(SatelliteVisibility, body.data(), body.size());
}
