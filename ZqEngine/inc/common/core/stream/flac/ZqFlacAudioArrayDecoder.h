#pragma once

#include <core/stream/codec/ZqAudioArrayDecoder.h>

#include <memory>

class ArrayConfiguration;
class ZqFlacDecoder;

// Restores the interleaved signed 16-bit blocks of one array from the encoded blocks of
// ZqFlacAudioArrayEncoder. Each encoded block decodes on its own: a block that yields fewer
// samples than one array block (lost sync, damaged header, checksum mismatch) delivers nothing
// and leaves the following blocks untouched. Stream markers and metadata are never read: the
// bytes of a stream header in a damaged block are passed over like any other damage.
// Calls are serialised by the owner; the output handler runs inside DecodeBlock.
class ZqFlacAudioArrayDecoder : public ZqAudioArrayDecoder {
 public:
  ZqFlacAudioArrayDecoder();
  ~ZqFlacAudioArrayDecoder() override;

  void Initialize(const ZqArrayAudioLayout& layout) override;
  // With the layout of the configured array. Throws std::invalid_argument for a null
  // configuration and std::runtime_error when no array description is loaded.
  void Initialize(std::shared_ptr<const ArrayConfiguration> configuration);
  void SetOutputHandler(OutputHandler handler) override;
  // Delivers the decoded block (channels x samples per channel 16-bit samples) to the output
  // handler with `timestamp`. Throws std::runtime_error for a null block; exceptions of the
  // output handler propagate.
  void DecodeBlock(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block) override;
  bool Finish();

 private:
  class DecodingHandler;

  std::shared_ptr<DecodingHandler> mHandler;
  std::shared_ptr<ZqFlacDecoder> mDecoder;
};
