#include <core/stream/block/H264BlockDecoder.h>

#include <zqf/codec/H264Decoder.h>
#include <zqf/image/YUVImage.h>

H264BlockDecoder::H264BlockDecoder()
    : VideoBlockDecoder(BlockSourceFormat::Video::H264), mDecoder(std::make_unique<H264Decoder>()) {}

H264BlockDecoder::~H264BlockDecoder() = default;

void H264BlockDecoder::RegistrerBlock(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block,
                                      StreamEvent event) {
  // The last block of a selection follows the one before it: taken for a new start, it would
  // drop the frames of the selection registered ahead of their decoding.
  const bool continuous = event.code == StreamEvent::Continuing || event.code == StreamEvent::SelectionLast;
  mDecoder->RegisterBlock(timestamp, std::move(block), continuous);
}

std::shared_ptr<const YUVImage> H264BlockDecoder::DecodeToYUVImage(const ZqTimestamp& timestamp,
                                                                   std::shared_ptr<const ZqDataBlock> block,
                                                                   StreamEvent) {
  return mDecoder->DecodeToYUVImage(timestamp, std::move(block));
}
