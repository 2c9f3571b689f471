#include <core/stream/block/JpegVideoBlockDecoder.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/image/YUVImage.h>

JpegVideoBlockDecoder::JpegVideoBlockDecoder(BlockSourceFormat::FormatType format)
    : VideoBlockDecoder(std::move(format)) {}

void JpegVideoBlockDecoder::RegistrerBlock(const ZqTimestamp&, std::shared_ptr<const ZqDataBlock>, StreamEvent) {}

std::shared_ptr<const YUVImage> JpegVideoBlockDecoder::DecodeToYUVImage(const ZqTimestamp&,
                                                                        std::shared_ptr<const ZqDataBlock> block,
                                                                        StreamEvent) {
  return JpegCodec::DecodeJpegToYUV(std::move(block));
}
