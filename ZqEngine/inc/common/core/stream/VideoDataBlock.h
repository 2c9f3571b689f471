#pragma once

#include <core/stream/StreamDataBlock.h>

class VideoBlockDecoder;

// One video frame. The frame is registered with the stream's decoder when the block is
// created, so that the decoder sees every frame in creation order.
class VideoDataBlock : public StreamDataBlock {
 public:
  static constexpr const char* kStreamType = "VideoStream";
  static constexpr const char* kCastCondition = "block->Is<VideoDataBlock>()";

  // Use StreamDataBlock::Create; decoder must not be empty. Calls the decoder's RegistrerBlock
  // on the calling thread and lets its errors through.
  VideoDataBlock(std::string streamType, std::shared_ptr<VideoBlockDecoder> decoder,
                 std::shared_ptr<const MultiplexedStreamBlock> streamBlock, const StreamEvent& streamEvent,
                 std::shared_ptr<const CameraLens> cameraLens);
  ~VideoDataBlock() override;

  // The decoder's format type.
  BlockSourceFormat::FormatType GetBlockFormat() const override;
  const std::shared_ptr<const CameraLens>& GetCameraLens() const { return mCameraLens; }

 private:
  const std::shared_ptr<VideoBlockDecoder> mDecoder;
  const std::shared_ptr<const CameraLens> mCameraLens;
};
