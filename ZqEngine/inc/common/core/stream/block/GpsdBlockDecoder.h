#pragma once

#include <core/stream/block/BlockDecoder.h>

// The decoder of "Gpsd_Json_v_3_9" position streams: each block is the JSON text of one report
// of the gpsd daemon. "TPV" reports become position updates, "SKY" reports satellite-visibility
// updates, the other known classes (VERSION, WATCH, DEVICES, DEVICE, RTCM3, GST) the "other"
// message. Timestamp and event are not used. Stateless; any thread.
class GpsdBlockDecoder : public GeoPositionBlockDecoder {
 public:
  explicit GpsdBlockDecoder(BlockSourceFormat::FormatType format = BlockSourceFormat::GeoPosition::Gpsd_Json_v_3_9);

  // Never throws a standard exception: a report that cannot be used (malformed JSON, a document
  // that is no object, an unknown class, a missing or mistyped member, an unsupported mode) is
  // logged as the warning "GpsdBlockDecoder Exception caught when parsing message: <error>
  // \nMessage:<the block as text>" and gives the "other" message, so the stream goes on.
  ZqGnssMessage DecodeToUpdate(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block,
                               StreamEvent event) override;
};
