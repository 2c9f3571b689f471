#pragma once

#include <core/stream/block/BlockDecoder.h>

// The decoder of "GNSS_1_0" position streams: each block is one generation-1 GNSS packet
// (ZqGnssPacketGen1) and becomes the position, heading or satellite-visibility update that the
// packet holds. Timestamp and event are not used; the time in a message is the packet's.
// Stateless; any thread.
class GnssBlockDecoder : public GeoPositionBlockDecoder {
 public:
  explicit GnssBlockDecoder(BlockSourceFormat::FormatType format = BlockSourceFormat::GeoPosition::GNSS_1_0);

  // Errors propagate to the caller: those of ZqGnssPacketGen1 (a header version other than 1,
  // an unknown packet type, a block shorter than its packet: std::out_of_range, nothing read
  // past the block) and std::runtime_error "ZqGnssMessage::ConvertToPositionUpdate : Unknown
  // position mode." for a position mode above 2.
  ZqGnssMessage DecodeToUpdate(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block,
                               StreamEvent event) override;
};
