/*
 * Announces a video block to its shared decoder on construction and takes its format from that
 * decoder.
 */
#include <core/stream/VideoDataBlock.h>

#include <core/stream/BlockDecoder.h>

VideoDataBlock::VideoDataBlock(std::string streamType, std::shared_ptr<VideoBlockDecoder> decoder,
                               std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                               const StreamEvent& streamEvent, std::shared_ptr<const CameraLens> cameraLens)
    : StreamDataBlock(std::move(streamType), std::move(streamBlock), streamEvent),
      mDecoder(std::move(decoder)),
      mCameraLens(std::move(cameraLens)) {
  // The base is already built, so its getters work here; the decoder must not be null. Creating
  // blocks in stream order registers them in that order.
  mDecoder->RegistrerBlock(GetSampleTimestamp(), GetDataBlock(), GetStreamEvent());
}

VideoDataBlock::~VideoDataBlock() = default;

BlockSourceFormat::FormatType VideoDataBlock::GetBlockFormat() const { return mDecoder->GetFormatType(); }
