/*
 * Exposes an audio block whose payload is already interleaved 16-bit PCM, so no decoder is
 * involved. The float method hands the payload and the configuration's dimensions to a cache,
 * which converts them once per padding factor.
 */
#include <core/stream/block/AudioDataBlock.h>

#include <core/array/AudioConfiguration.h>

#include <stdexcept>

AudioDataBlock::AudioDataBlock(std::string streamType, std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                               const StreamEvent& streamEvent,
                               std::shared_ptr<const AudioConfiguration> audioConfiguration)
    : StreamDataBlock(std::move(streamType), std::move(streamBlock), streamEvent),
      mAudioConfiguration(std::move(audioConfiguration)) {}

AudioDataBlock::~AudioDataBlock() = default;

BlockSourceFormat::FormatType AudioDataBlock::GetBlockFormat() const {
  return BlockSourceFormat::Audio::InterleavedPcm16LE;
}

std::shared_ptr<const ZqDataBlock> AudioDataBlock::GetTransposedAndZeroPaddedFloatData(int paddingFactor,
                                                                                       bool parallel) const {
  return mFloatCache.Get(paddingFactor, parallel, [this] {
    // A block may be built without a configuration; the error comes only when floats are
    // requested. Throwing inside the callback leaves nothing cached.
    if (!mAudioConfiguration) {
      throw std::runtime_error("AudioDataBlock has no audio configuration");
    }
    TransposedFloatCache::Source source;
    source.channels = static_cast<int>(mAudioConfiguration->channelCount);
    source.samplesPerChannel = static_cast<int>(mAudioConfiguration->samplesInBlock);
    source.samples = GetDataBlock();
    return source;
  });
}
