#include <core/stream/block/PassthroughArrayAudioBlockDecoder.h>

PassthroughArrayAudioBlockDecoder::PassthroughArrayAudioBlockDecoder(BlockSourceFormat::FormatType format)
    : ArrayAudioBlockDecoder(std::move(format)) {}

std::shared_ptr<const ZqDataBlock> PassthroughArrayAudioBlockDecoder::DecodeToPcmSignedInt16(
    const ZqTimestamp&, std::shared_ptr<const ZqDataBlock> block, StreamEvent) {
  return block;
}
