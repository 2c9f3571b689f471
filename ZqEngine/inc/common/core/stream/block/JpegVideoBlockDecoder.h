#pragma once

#include <core/stream/block/BlockDecoder.h>

// The decoder of "VideoJPEG" streams: every frame stands alone, so nothing is registered and
// the image depends on the block only. Stateless; JpegCodec's errors propagate.
class JpegVideoBlockDecoder : public VideoBlockDecoder {
 public:
  explicit JpegVideoBlockDecoder(BlockSourceFormat::FormatType format = BlockSourceFormat::Video::JPEG);

  void RegistrerBlock(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block,
                      StreamEvent event) override;
  std::shared_ptr<const YUVImage> DecodeToYUVImage(const ZqTimestamp& timestamp,
                                                   std::shared_ptr<const ZqDataBlock> block,
                                                   StreamEvent event) override;
};
