#pragma once

#include <core/stream/block/BlockDecoder.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class ZqFlacAudioArrayDecoder;

// The decoder of "ArrayAudioFLAC" streams: each block is one encoded block of
// ZqFlacAudioArrayEncoder and decodes to channels x samples per channel 16-bit samples.
//
// A stream whose blocks were stored as plain PCM under this format is recognised by its first
// block: when it yields nothing and has exactly the PCM size, this and every later block is
// handed back unchanged. Once a block has decoded, the stream stays FLAC: a later block that
// yields nothing is a failed block, whatever its size. A failed block is logged, counted and
// replaced by silence of the PCM size so that the stream keeps its timing.
//
// Calls are serialised by an internal mutex; blocks may come from any thread in any order.
class FlacBlockDecoder : public ArrayAudioBlockDecoder {
 public:
  // Throws std::invalid_argument for a null configuration and std::runtime_error when its
  // array description is not loaded.
  explicit FlacBlockDecoder(std::shared_ptr<const ArrayConfiguration> configuration);
  ~FlacBlockDecoder() override;

  // The decoded block, the given block itself in pass-through, or silence for a failed block.
  // The event is not used. Throws std::runtime_error for a null block.
  std::shared_ptr<const ZqDataBlock> DecodeToPcmSignedInt16(const ZqTimestamp& timestamp,
                                                            std::shared_ptr<const ZqDataBlock> block,
                                                            StreamEvent event) override;

  // Bytes of one decoded block: channels x samples per channel x sample size of the array.
  uint64_t GetExpectedPcmSize() const { return mExpectedPcmSize; }
  bool IsPassthrough() const;
  // Blocks replaced by silence so far.
  uint64_t GetFailedBlockCount() const { return mFailedBlocks.load(); }

 private:
  mutable std::mutex mMutex;
  std::shared_ptr<ZqFlacAudioArrayDecoder> mDecoder;
  std::shared_ptr<const ZqDataBlock> mDecodedBlock;
  ZqTimestamp mDecodedTimestamp;
  bool mPassthrough = false;
  // Whether any block has decoded; from then on the stream cannot turn to pass-through.
  bool mHasDecoded = false;
  uint64_t mExpectedPcmSize = 0;
  std::atomic<uint64_t> mFailedBlocks{0};
};
