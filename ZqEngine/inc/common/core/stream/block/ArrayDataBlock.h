#pragma once

#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/TransposedFloatCache.h>

#include <cstdint>
#include <exception>
#include <mutex>

class ArrayAudioBlockDecoder;

// A block of multichannel microphone-array audio. Its samples are decoded on the first request,
// once, by the requesting thread while later callers wait; a decoding error is kept and raised
// to every caller.
class ArrayDataBlock : public StreamDataBlock {
 public:
  static constexpr const char* kStreamType = "ArrayAudio";
  static constexpr const char* kCastCondition = "block->Is<ArrayDataBlock>()";

  // Use StreamDataBlock::Create; decoder must not be empty.
  ArrayDataBlock(std::string streamType, std::shared_ptr<ArrayAudioBlockDecoder> decoder,
                 std::shared_ptr<const MultiplexedStreamBlock> streamBlock, const StreamEvent& streamEvent,
                 std::shared_ptr<ArrayConfiguration> arrayConfiguration, bool elementsUpdated,
                 ZqTimestamp networkTimestamp);
  ~ArrayDataBlock() override;

  // The decoder's format type.
  BlockSourceFormat::FormatType GetBlockFormat() const override;

  // Interleaved signed 16-bit samples, GetNumberOfChannels() per frame; decodes on first call.
  std::shared_ptr<const ZqDataBlock> GetSampleData() const;
  // GetSampleData()'s byte size; a signed 16-bit PCM payload is its own sample data and is not
  // decoded for it.
  uint64_t GetSampleDataSize() const {
    return mPayloadSampleDataSize != kDecodedSize ? mPayloadSampleDataSize : DecodedSampleDataSize();
  }
  const std::shared_ptr<ArrayConfiguration>& GetArrayConfiguration() const { return mArrayConfiguration; }
  // True on the first block after the producer started or the array's element set changed.
  bool GetArrayConfigurationElementsUpdated() const { return mElementsUpdated; }
  const ZqTimestamp& GetNetworkTimeStamp() const { return mNetworkTimestamp; }

  // The samples as float rows per channel, zero-stuffed by the padding factor (1 to 8), shared
  // and cached per factor (see TransposedFloatCache::Get for the layout and errors); with
  // parallel set the conversion fans out over the processing pool. Also raises the
  // configuration's "ArrayConfiguration has not loaded ArrayDescription" and decoding errors.
  std::shared_ptr<const ZqDataBlock> GetTransposedAndZeroPaddedFloatData(int paddingFactor, bool parallel) const;

 private:
  uint64_t DecodedSampleDataSize() const;

  const std::shared_ptr<ArrayAudioBlockDecoder> mDecoder;
  const std::shared_ptr<ArrayConfiguration> mArrayConfiguration;
  // The payload's byte size when it is signed 16-bit PCM, else kDecodedSize.
  static constexpr uint64_t kDecodedSize = UINT64_MAX;
  const uint64_t mPayloadSampleDataSize;
  const bool mElementsUpdated;
  const ZqTimestamp mNetworkTimestamp;

  mutable std::mutex mDecodeMutex;
  mutable bool mDecoded = false;
  mutable std::shared_ptr<const ZqDataBlock> mSampleData;
  mutable std::exception_ptr mDecodeError;

  TransposedFloatCache mFloatCache;
};
