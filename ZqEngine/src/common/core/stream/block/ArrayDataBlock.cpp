/*
 * Presents an array audio block as 16-bit samples or as padded floats, decoding on first use.
 * GetSampleData runs the decoder once and keeps its result or its exception; the size and float
 * methods build on it. Decoding has its own mutex, and the float cache brings its own locks.
 */
#include <core/stream/block/ArrayDataBlock.h>

#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/BlockDecoder.h>

#include <zqf/memory/ZqDataBlock.h>

#include <optional>

namespace {

// A signed 16-bit PCM payload is handed on as the sample data itself: its size; nothing otherwise.
std::optional<uint64_t> PayloadSampleDataSize(const ArrayAudioBlockDecoder* decoder,
                                              const std::shared_ptr<const MultiplexedStreamBlock>& streamBlock) {
  if (!decoder || decoder->GetFormatType() != BlockSourceFormat::ArrayAudio::PcmSignedInt16) return std::nullopt;
  // A PCM block without data yields 0, which differs from nullopt: the constructor turns nullopt,
  // as for FLAC, into kDecodedSize.
  return streamBlock && streamBlock->data ? streamBlock->data->Size() : 0;
}

}  // namespace

// The size is worked out from mDecoder and GetStreamBlock() because the parameters have been moved
// from by then; mDecoder must therefore stay declared before mPayloadSampleDataSize.
ArrayDataBlock::ArrayDataBlock(std::string streamType, std::shared_ptr<ArrayAudioBlockDecoder> decoder,
                               std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                               const StreamEvent& streamEvent, std::shared_ptr<ArrayConfiguration> arrayConfiguration,
                               bool elementsUpdated, ZqTimestamp networkTimestamp)
    : StreamDataBlock(std::move(streamType), std::move(streamBlock), streamEvent),
      mDecoder(std::move(decoder)),
      mArrayConfiguration(std::move(arrayConfiguration)),
      mPayloadSampleDataSize(PayloadSampleDataSize(mDecoder.get(), GetStreamBlock()).value_or(kDecodedSize)),
      mElementsUpdated(elementsUpdated),
      mNetworkTimestamp(networkTimestamp) {}

ArrayDataBlock::~ArrayDataBlock() = default;

BlockSourceFormat::FormatType ArrayDataBlock::GetBlockFormat() const { return mDecoder->GetFormatType(); }

std::shared_ptr<const ZqDataBlock> ArrayDataBlock::GetSampleData() const {
  std::lock_guard<std::mutex> lock(mDecodeMutex);
  if (!mDecoded) {
    // Set before decoding so that a failed attempt counts too: later calls rethrow the stored
    // exception instead of feeding the same block to a stateful decoder again.
    mDecoded = true;
    try {
      mSampleData = mDecoder->DecodeToPcmSignedInt16(GetSampleTimestamp(), GetDataBlock(), GetStreamEvent());
    } catch (...) {
      mDecodeError = std::current_exception();
    }
  }
  if (mDecodeError) {
    std::rethrow_exception(mDecodeError);
  }
  return mSampleData;
}

// Forces the decoding if it has not happened yet, so it can be slow and can rethrow the decode
// error.
uint64_t ArrayDataBlock::DecodedSampleDataSize() const {
  const std::shared_ptr<const ZqDataBlock> samples = GetSampleData();
  return samples ? samples->Size() : 0;
}

std::shared_ptr<const ZqDataBlock> ArrayDataBlock::GetTransposedAndZeroPaddedFloatData(int paddingFactor,
                                                                                       bool parallel) const {
  // On a cache miss the callback runs under the slot lock and then takes mDecodeMutex, so code
  // holding mDecodeMutex must not call into mFloatCache.
  return mFloatCache.Get(paddingFactor, parallel, [this] {
    TransposedFloatCache::Source source;
    source.channels = mArrayConfiguration->GetNumberOfChannels();
    source.samplesPerChannel = mArrayConfiguration->GetSamplesPerChannel();
    source.samples = GetSampleData();
    return source;
  });
}
