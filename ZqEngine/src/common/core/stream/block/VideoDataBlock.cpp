/*
 * Holds one encoded video frame and decodes it only when an image is first asked for. Image
 * requests build on each other, JPEG on RGB and RGB on YUV, and only the YUV result is kept, under
 * the decode mutex.
 */
#include <core/stream/block/VideoDataBlock.h>

#include <core/stream/block/BlockDecoder.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>

VideoDataBlock::VideoDataBlock(std::string streamType, std::shared_ptr<VideoBlockDecoder> decoder,
                               std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                               const StreamEvent& streamEvent, std::shared_ptr<const CameraLens> cameraLens)
    : StreamDataBlock(std::move(streamType), std::move(streamBlock), streamEvent),
      mDecoder(std::move(decoder)),
      mCameraLens(std::move(cameraLens)) {
  // The decoder learns of the frame before this block can ask it for a decode, so blocks must be
  // constructed in stream order.
  mDecoder->RegistrerBlock(GetSampleTimestamp(), GetDataBlock(), GetStreamEvent());
}

VideoDataBlock::~VideoDataBlock() = default;

BlockSourceFormat::FormatType VideoDataBlock::GetBlockFormat() const { return mDecoder->GetFormatType(); }

template <>
std::shared_ptr<const YUVImage> VideoDataBlock::GetDataAs<YUVImage>() const {
  std::lock_guard<std::mutex> lock(mDecodeMutex);
  if (!mDecoded) {
    // Set before the attempt, so a failed or empty decode counts as well: later calls rethrow the
    // stored exception or return the same null.
    mDecoded = true;
    try {
      mImage = mDecoder->DecodeToYUVImage(GetSampleTimestamp(), GetDataBlock(), GetStreamEvent());
    } catch (...) {
      mDecodeError = std::current_exception();
    }
  }
  if (mDecodeError) {
    std::rethrow_exception(mDecodeError);
  }
  return mImage;
}

template <>
std::shared_ptr<const RawRgbImage> VideoDataBlock::GetDataAs<RawRgbImage>() const {
  const auto image = GetDataAs<YUVImage>();
  return image ? image->GetRgbImage() : nullptr;
}

template <>
std::shared_ptr<const JpegImage> VideoDataBlock::GetDataAs<JpegImage>() const {
  // The stored bytes already are a JPEG, so they are wrapped without a decode or a second
  // compression.
  if (mDecoder->GetFormatType() == BlockSourceFormat::Video::JPEG) {
    return std::make_shared<const JpegImage>(JpegImage{GetDataBlock()});
  }
  const auto rgb = GetDataAs<RawRgbImage>();
  if (!rgb) {
    return nullptr;
  }
  return std::make_shared<const JpegImage>(JpegImage{JpegCodec::EncodeRawToJpeg(rgb, 1.0f)});
}
