#pragma once

#include <core/stream/block/BlockDecoder.h>

// The decoder of "ArrayAudioPcmSignedInt16" streams: the payload already is interleaved signed
// 16-bit PCM and is handed back as it is, without copying. Stateless.
class PassthroughArrayAudioBlockDecoder : public ArrayAudioBlockDecoder {
 public:
  explicit PassthroughArrayAudioBlockDecoder(
      BlockSourceFormat::FormatType format = BlockSourceFormat::ArrayAudio::PcmSignedInt16);

  std::shared_ptr<const ZqDataBlock> DecodeToPcmSignedInt16(const ZqTimestamp& timestamp,
                                                            std::shared_ptr<const ZqDataBlock> block,
                                                            StreamEvent event) override;
};
