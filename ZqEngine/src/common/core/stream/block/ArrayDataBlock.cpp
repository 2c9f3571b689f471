#include <core/stream/block/ArrayDataBlock.h>

#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/BlockDecoder.h>

#include <zqf/memory/ZqDataBlock.h>

ArrayDataBlock::ArrayDataBlock(std::string streamType, std::shared_ptr<ArrayAudioBlockDecoder> decoder,
                               std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                               const StreamEvent& streamEvent, std::shared_ptr<ArrayConfiguration> arrayConfiguration,
                               bool elementsUpdated, ZqTimestamp networkTimestamp)
    : StreamDataBlock(std::move(streamType), std::move(streamBlock), streamEvent),
      mDecoder(std::move(decoder)),
      mArrayConfiguration(std::move(arrayConfiguration)),
      mElementsUpdated(elementsUpdated),
      mNetworkTimestamp(networkTimestamp) {}

ArrayDataBlock::~ArrayDataBlock() = default;

BlockSourceFormat::FormatType ArrayDataBlock::GetBlockFormat() const { return mDecoder->GetFormatType(); }

std::shared_ptr<const ZqDataBlock> ArrayDataBlock::GetSampleData() const {
  std::lock_guard<std::mutex> lock(mDecodeMutex);
  if (!mDecoded) {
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

std::shared_ptr<const ZqDataBlock> ArrayDataBlock::GetTransposedAndZeroPaddedFloatData(int paddingFactor,
                                                                                       bool parallel) const {
  return mFloatCache.Get(paddingFactor, parallel, [this] {
    TransposedFloatCache::Source source;
    source.channels = mArrayConfiguration->GetNumberOfChannels();
    source.samplesPerChannel = mArrayConfiguration->GetSamplesPerChannel();
    source.samples = GetSampleData();
    return source;
  });
}
