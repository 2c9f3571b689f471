// Feeds arbitrary bytes as the payload of one position block to each position decoder format:
// byte 0 chooses the format (its value modulo 3: 0 "GNSS_1_0", 1 "Gpsd_Json_v_3_9", 2
// "Merrow1_0"), the rest is the payload. The block goes through StreamDataBlock::Create and the
// position block's operations, as a position stream's consumers use it, and its message is
// written as text. Whatever the bytes:
// - the gpsd and Merrow decoders never throw;
// - the GNSS decoder accepts exactly the packets with header version 1, a known type, a known
//   position mode and a body that fits the payload, and refuses every other payload with a
//   standard exception, again on the next call (nothing is kept);
// - an accepted message is of the packet's type, and a kept message is the same on every call.
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/PositionDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

// What the GNSS decoder must make of the payload: -1 refuse, else the update type.
int ExpectedGnssType(const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 1) return -1;
  switch (data[1]) {
    case 0:
      return size >= 2 + 60 && data[2] <= 2 ? ZqGnssMessage::Position : -1;
    case 1:
      return size >= 2 + 18 ? ZqGnssMessage::Heading : -1;
    case 2:
      return size >= 4 && size >= 4 + 27 * static_cast<size_t>(data[2]) ? ZqGnssMessage::SatelliteVisibility : -1;
    default:
      return -1;
  }
}

std::string TextOf(PositionDataBlock& block) {
  switch (block.GetUpdateType()) {
    case ZqGnssMessage::Position:
      return block.GetPositionUpdate();
    case ZqGnssMessage::Heading:
      return block.GetHeadingUpdate();
    case ZqGnssMessage::SatelliteVisibility: {
      const auto update = block.GetSatelliteVisibilityUpdate();
      for (const auto& satellite : update.satellites) {
        if (satellite.SatelliteTypeStr().empty()) std::abort();
      }
      if (update.used > update.visible && block.GetBlockFormat() == BlockSourceFormat::GeoPosition::Gpsd_Json_v_3_9) {
        std::abort();
      }
      return update;
    }
    case ZqGnssMessage::Other:
      return "other";
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const BlockSourceFormat::FormatType kFormats[] = {BlockSourceFormat::GeoPosition::GNSS_1_0,
                                                           BlockSourceFormat::GeoPosition::Gpsd_Json_v_3_9,
                                                           BlockSourceFormat::GeoPosition::Merrow1_0};
  const int choice = data[0] % 3;
  const uint8_t* payload = data + 1;
  const size_t payloadSize = size - 1;

  auto decoder = GeoPositionBlockDecoder::CreateForFormat(kFormats[choice]);
  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
      BlockIdentifier{{1, 2}, ZqTimestamp(3)}, ZqHeapDataBlock::CreateByCopyingData(payload, payloadSize)});
  auto block = StreamDataBlock::CastDataBlockTo<PositionDataBlock>(StreamDataBlock::Create(
      "GeoPosition", streamBlock, StreamEvent{}, decoder, nullptr, nullptr, nullptr, false, ZqTimestamp(3), nullptr));
  if (!block || block->GetBlockFormat() != kFormats[choice]) std::abort();

  if (choice != 0) {
    // Never an exception: every bad report is the "other" message.
    const ZqGnssMessage& message = block->GetUpdate();
    const std::string text = TextOf(*block);
    if (&message != &block->GetUpdate() || text != TextOf(*block)) std::abort();
    if (choice == 2 && payloadSize != 32 && message.GetUpdateType() != ZqGnssMessage::Other) std::abort();
    if (choice == 2 && payloadSize == 32 && message.GetUpdateType() != ZqGnssMessage::Position) std::abort();
    return 0;
  }

  const int expected = ExpectedGnssType(payload, payloadSize);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int type = -1;
    try {
      type = block->GetUpdateType();
    } catch (const std::exception&) {
      type = -1;
    }
    if (type != expected) std::abort();
  }
  if (expected >= 0) {
    const std::string text = TextOf(*block);
    if (text.empty()) std::abort();
  }
  return 0;
}
