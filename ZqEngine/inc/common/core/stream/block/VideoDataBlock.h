#pragma once

#include <core/stream/block/StreamDataBlock.h>

#include <exception>
#include <mutex>

class VideoBlockDecoder;
class YUVImage;
class RawRgbImage;
struct JpegImage;

// One video frame. The frame is registered with the stream's decoder when the block is
// created, so that the decoder sees every frame in creation order. Its image is decoded on the
// first request, once, by the requesting thread while later callers wait; a decoding error is
// kept and raised to every caller of the image operations.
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

  // The frame as YUVImage (decoded once and shared), RawRgbImage (converted on every call) or
  // JpegImage (the payload itself for a "VideoJPEG" stream, else encoded on every call at
  // quality 1). Empty when the decoder produced no image.
  template <typename Image>
  std::shared_ptr<const Image> GetDataAs() const;

 private:
  const std::shared_ptr<VideoBlockDecoder> mDecoder;
  const std::shared_ptr<const CameraLens> mCameraLens;

  mutable std::mutex mDecodeMutex;
  mutable bool mDecoded = false;
  mutable std::shared_ptr<const YUVImage> mImage;
  mutable std::exception_ptr mDecodeError;
};

template <>
std::shared_ptr<const YUVImage> VideoDataBlock::GetDataAs<YUVImage>() const;
template <>
std::shared_ptr<const RawRgbImage> VideoDataBlock::GetDataAs<RawRgbImage>() const;
template <>
std::shared_ptr<const JpegImage> VideoDataBlock::GetDataAs<JpegImage>() const;
