#include <core/stream/block/MerrowGPSBlockDecoder.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

constexpr uint64_t kRecordSize = 32;

double ReadBigEndianDouble(const uint8_t* bytes) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    bits = (bits << 8) | bytes[i];
  }
  return std::bit_cast<double>(bits);
}

ZqGnssMessage DecodeMerrowGps(const std::shared_ptr<const ZqDataBlock>& block) {
  if (!block || block->Size() != kRecordSize) {
    throw std::runtime_error("Data is not in the correct size");
  }
  const auto* bytes = static_cast<const uint8_t*>(block->Data());
  const double latitude = MerrowGPSBlockDecoder::DegreesFromDegreesAndMinutes(ReadBigEndianDouble(bytes + 8));
  const double longitude = MerrowGPSBlockDecoder::DegreesFromDegreesAndMinutes(ReadBigEndianDouble(bytes + 16));
  // The recorder's altitude is taken as metres, as the altitude of the other position formats.
  const double altitude = ReadBigEndianDouble(bytes + 24);

  ZqGnssMessage::PositionUpdate update;
  // The recorder writes zero coordinates while it has no fix; coordinates that are no numbers
  // are no fix either.
  if (latitude != 0.0 && longitude != 0.0 && !std::isnan(latitude) && !std::isnan(longitude)) {
    update.fixMode = 2;
    update.position = ZqGeography::LatLongAltPosition{latitude, longitude, &ZqGeography::kWgs84, altitude};
  }
  return update;
}

}  // namespace

MerrowGPSBlockDecoder::MerrowGPSBlockDecoder(BlockSourceFormat::FormatType format)
    : GeoPositionBlockDecoder(std::move(format)) {}

double MerrowGPSBlockDecoder::DegreesFromDegreesAndMinutes(double value) {
  const double degrees = std::trunc(value * 0.01);
  return (value - 100.0 * degrees) * (1.0 / 60.0) + degrees;
}

ZqGnssMessage MerrowGPSBlockDecoder::DecodeToUpdate(const ZqTimestamp& /*timestamp*/,
                                                    std::shared_ptr<const ZqDataBlock> block, StreamEvent /*event*/) {
  try {
    return DecodeMerrowGps(block);
  } catch (const std::exception& e) {
    ZqPrintWarning("MerrowGPSBlockDecoder Exception caught when parsing message: %s", e.what());
    return ZqGnssMessage::OtherTag{};
  }
}
