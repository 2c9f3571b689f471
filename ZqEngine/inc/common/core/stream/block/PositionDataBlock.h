#pragma once

#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/ZqGnssMessage.h>

#include <mutex>
#include <optional>

class GeoPositionBlockDecoder;

// One positioning packet; its message is decoded on demand, once, and kept. Decoding and the
// cache are serialised by the block's mutex, so any number of threads may ask at once.
class PositionDataBlock : public StreamDataBlock {
 public:
  static constexpr const char* kStreamType = "GeoPosition";
  static constexpr const char* kCastCondition = "block->Is<PositionDataBlock>()";

  // Use StreamDataBlock::Create; decoder must not be empty.
  PositionDataBlock(std::string streamType, std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                    const StreamEvent& streamEvent, std::shared_ptr<GeoPositionBlockDecoder> decoder);
  ~PositionDataBlock() override;

  // The decoder's format type.
  BlockSourceFormat::FormatType GetBlockFormat() const override;

  // The block's message: decoded by the decoder's DecodeToUpdate on the first call and kept
  // for every later one. An error of the decoder propagates and leaves the block undecoded, so
  // the next call decodes again. The reference stays valid as long as the block.
  const ZqGnssMessage& GetUpdate();
  ZqGnssMessage::UpdateType GetUpdateType() { return GetUpdate().GetUpdateType(); }
  // Copies of the message's update; each throws the message's "<Getter> type assert failed"
  // when the message holds another kind.
  ZqGnssMessage::PositionUpdate GetPositionUpdate() { return GetUpdate().GetPositionUpdate(); }
  ZqGnssMessage::HeadingUpdate GetHeadingUpdate() { return GetUpdate().GetHeadingUpdate(); }
  ZqGnssMessage::SatelliteVisibilityUpdate GetSatelliteVisibilityUpdate() {
    return GetUpdate().GetSatelliteVisibilityUpdate();
  }

 private:
  const std::shared_ptr<GeoPositionBlockDecoder> mDecoder;
  std::mutex mMutex;
  // Filled once, under the mutex, and never changed afterwards.
  std::optional<ZqGnssMessage> mMessage;
};
