#pragma once

#include <core/stream/StreamDataBlock.h>
#include <core/stream/ZqGnssMessage.h>

#include <mutex>
#include <optional>

class GeoPositionBlockDecoder;

// One positioning packet; its message is decoded on demand and kept.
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

 private:
  const std::shared_ptr<GeoPositionBlockDecoder> mDecoder;
  mutable std::mutex mMutex;
  mutable std::optional<ZqGnssMessage> mMessage;
};
