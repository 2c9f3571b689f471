#include <core/stream/block/PositionDataBlock.h>

#include <core/stream/block/BlockDecoder.h>

PositionDataBlock::PositionDataBlock(std::string streamType, std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                                     const StreamEvent& streamEvent, std::shared_ptr<GeoPositionBlockDecoder> decoder)
    : StreamDataBlock(std::move(streamType), std::move(streamBlock), streamEvent), mDecoder(std::move(decoder)) {}

PositionDataBlock::~PositionDataBlock() = default;

BlockSourceFormat::FormatType PositionDataBlock::GetBlockFormat() const { return mDecoder->GetFormatType(); }

const ZqGnssMessage& PositionDataBlock::GetUpdate() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mMessage) {
    mMessage.emplace(mDecoder->DecodeToUpdate(GetSampleTimestamp(), GetDataBlock(), GetStreamEvent()));
  }
  return *mMessage;
}
