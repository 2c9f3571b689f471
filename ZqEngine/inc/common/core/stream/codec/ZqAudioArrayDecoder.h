#pragma once

#include <core/stream/codec/ZqArrayAudioLayout.h>
#include <core/stream/codec/ZqBlockStreamDecoder.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <memory>

// A decoder of the encoded audio blocks of one array into interleaved signed 16-bit samples.
class ZqAudioArrayDecoder : public ZqBlockStreamDecoder {
 public:
  using OutputHandler = std::function<void(const ZqTimestamp&, std::shared_ptr<const ZqDataBlock>)>;

  // Receives each decoded block with its timestamp, on the caller's thread, inside DecodeBlock.
  virtual void SetOutputHandler(OutputHandler handler) = 0;
  virtual void DecodeBlock(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block) = 0;
  virtual void Initialize(const ZqArrayAudioLayout& layout) = 0;
};
