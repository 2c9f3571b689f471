#pragma once

#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/TransposedFloatCache.h>

// A block of plain interleaved little-endian 16-bit audio, used undecoded.
class AudioDataBlock : public StreamDataBlock {
 public:
  static constexpr const char* kStreamType = "Audio";
  static constexpr const char* kCastCondition = "block->Is<AudioDataBlock>()";

  // Use StreamDataBlock::Create.
  AudioDataBlock(std::string streamType, std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                 const StreamEvent& streamEvent, std::shared_ptr<const AudioConfiguration> audioConfiguration);
  ~AudioDataBlock() override;

  // "InterleavedPcm16LE".
  BlockSourceFormat::FormatType GetBlockFormat() const override;
  const std::shared_ptr<const AudioConfiguration>& GetAudioConfiguration() const { return mAudioConfiguration; }

  // As ArrayDataBlock's, with the configuration's channel count and samples in block, from
  // the payload. Throws std::runtime_error when the block has no audio configuration.
  std::shared_ptr<const ZqDataBlock> GetTransposedAndZeroPaddedFloatData(int paddingFactor, bool parallel) const;

 private:
  const std::shared_ptr<const AudioConfiguration> mAudioConfiguration;
  TransposedFloatCache mFloatCache;
};
